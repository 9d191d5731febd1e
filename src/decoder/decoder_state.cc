#include "decoder/decoder_state.h"

#include "decoder/decode_error.h"

int32_t currentPc = 0;

StackSlot& BlockContext::topSlot() {
  if (valueStack.empty()) throw DecodeFailure("the value stack is empty");
  return valueStack.back();
}

void BlockContext::popSlot() {
  if (valueStack.empty()) throw DecodeFailure("the value stack is empty");
  valueStack.pop_back();
}

Expression BlockContext::takeExpression() {
  StackSlot& top = topSlot();
  if (!top.holdsExpression()) throw DecodeFailure("a statement stands where a value is needed");
  Expression e = std::move(top.expression());
  valueStack.pop_back();
  return e;
}

DecoderState::DecoderState() { currentBlock = &blocks_.emplace_back(); }

void DecoderState::openChildBlock() {
  BlockContext& child = blocks_.emplace_back();
  child.parent = currentBlock;
  currentBlock->child = &child;
  currentBlock = &child;
}

void DecoderState::returnToParent() {
  if (currentBlock->parent) currentBlock = currentBlock->parent;
}
