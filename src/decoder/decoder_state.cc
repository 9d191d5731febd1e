#include "decoder/decoder_state.h"

#include <algorithm>

#include "decoder/decode_error.h"

int32_t currentPc = 0;

// Compiled code never holds more than 250 slots in a frame; a push past
// this bound can only come from a damaged chunk.
const size_t kMaxStackSlots = 1024;

// The tree is printed and freed recursively: deeper than this, even a
// large stack would not hold it. The compiler writes such depths only for
// chains like a + b + ... of a hundred thousand terms.
const uint32_t kMaxDepth = 100000;

void FunctionFrame::push(Expression value, StackSlot::Role role) {
  if (valueStack.size() >= kMaxStackSlots)
    throw DecodeFailure("the stack grows past " + std::to_string(kMaxStackSlots) + " slots");
  if (takenDepth >= kMaxDepth)
    throw DecodeFailure("expressions nest deeper than " + std::to_string(kMaxDepth) + " levels");
  StackSlot& s = valueStack.emplace_back(std::move(value));
  s.role = role;
  s.depth = takenDepth + 1;
  takenDepth = 0;
}

StackSlot& FunctionFrame::slot(size_t index) {
  if (index >= valueStack.size())
    throw DecodeFailure("stack slot " + std::to_string(index) + " is past the top (" +
                        std::to_string(valueStack.size()) + " slots)");
  return valueStack[index];
}

StackSlot& FunctionFrame::top() {
  if (valueStack.empty()) throw DecodeFailure("the value stack is empty");
  return valueStack.back();
}

// A slot an instruction takes as one value: no statement, no extra call
// result, no local.
void FunctionFrame::checkTakeable(size_t index) const {
  const StackSlot& s = valueStack[index];
  if (!s.holdsExpression()) throw DecodeFailure("a statement stands where a value is needed");
  if (s.role == StackSlot::kExtraResult)
    throw DecodeFailure("an extra call result stands where one value is needed");
  if (index < localCount())
    throw DecodeFailure("the instruction takes local " + localNames[index] + " off the stack");
}

Expression FunctionFrame::takeValue() {
  StackSlot& s = top();
  checkTakeable(valueStack.size() - 1);
  Expression e = std::move(s.expression());
  if (s.depth > takenDepth) takenDepth = s.depth;
  valueStack.pop_back();
  return e;
}

std::vector<Expression> FunctionFrame::takeValues(size_t n) {
  std::vector<Expression> values;
  appendTopValues(n, values);
  return values;
}

void FunctionFrame::appendTopValues(size_t n, std::vector<Expression>& out) {
  if (n > valueStack.size())
    throw DecodeFailure("it takes " + std::to_string(n) + " of " +
                        std::to_string(valueStack.size()) + " slots");
  size_t first = valueStack.size() - n;
  for (size_t i = first; i < valueStack.size(); ++i) checkTakeable(i);
  // Grown by doubling: a constructor adds its items 64 at a time.
  if (out.capacity() < out.size() + n) out.reserve(std::max(out.size() + n, 2 * out.capacity()));
  for (size_t i = first; i < valueStack.size(); ++i) {
    StackSlot& s = valueStack[i];
    if (s.depth > takenDepth) takenDepth = s.depth;
    out.push_back(std::move(s.expression()));
  }
  valueStack.resize(first);
}

void FunctionFrame::pop() {
  if (valueStack.empty()) throw DecodeFailure("the value stack is empty");
  valueStack.pop_back();
}

DecoderState::DecoderState() { currentBlock = &blocks_.emplace_back(); }

void DecoderState::openChildBlock() {
  BlockContext& child = blocks_.emplace_back();
  child.parent = currentBlock;
  currentBlock->child = &child;
  currentBlock = &child;
}

void DecoderState::openChildBlock(BlockContext::Kind kind, int32_t endPc) {
  openChildBlock();
  currentBlock->kind = kind;
  currentBlock->endPc = endPc;
  // (Looked up for every jump: a long elseif chain nests its blocks deep.)
  currentBlock->enclosingLoop = BlockContext::isLoop(kind) ? currentBlock : currentBlock->parent->enclosingLoop;
}

void DecoderState::returnToParent() {
  if (currentBlock->parent) currentBlock = currentBlock->parent;
}
