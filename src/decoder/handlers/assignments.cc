// Stores. The stores of one assignment follow each other, the last target
// first; the statement is appended when the next instruction is no store.

#include <optional>

#include "decoder/decode_error.h"
#include "decoder/handlers/handlers.h"
#include "decoder/instruction.h"
#include "decoder/blocks.h"
#include "decoder/scope.h"

namespace {

// The value a store pops; none for the extra result of a call, which the
// call itself stands for in the value list.
std::optional<Expression> takeStoredValue(FunctionFrame& frame) {
  if (frame.top().role == StackSlot::kExtraResult) {
    frame.pop();
    return std::nullopt;
  }
  return frame.takeValue();
}

void addStore(FunctionFrame& frame, Expression target, std::optional<Expression> value) {
  if (!frame.pending) frame.pending.emplace();
  frame.pending->targets.push_back(std::move(target));
  if (value) frame.pending->values.push_back(std::move(*value));
}

}  // namespace

void setLocal(DecoderState& state, const uint32_t* word, const FunctionPrototype&) {
  NameExpr target{localName(state, U(*word), false)};  // extra values are the store's
  FunctionFrame& frame = state.frame();
  std::optional<Expression> value = takeStoredValue(frame);
  addStore(frame, std::move(target), std::move(value));
}

void setGlobal(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  FunctionFrame& frame = state.frame();
  NameExpr target{stringConstant(function, U(*word))};
  std::optional<Expression> value = takeStoredValue(frame);
  addStore(frame, std::move(target), std::move(value));
}

// The table lies A slots below the top, its key above it; B slots are
// popped: the value, tables and keys of stores already made, and, where
// the compiler merged a block's end into the store, that block's locals.
void setTable(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  FunctionFrame& frame = state.frame();
  size_t a = A(*word), b = B(*word);
  size_t size = frame.valueStack.size();
  if (a < 3 || a > size || size - a < frame.localCount())
    throw DecodeFailure("the table slot lies outside the values of the statement");
  if (b < 1) throw DecodeFailure("the store pops no value");
  StackSlot& table = frame.slot(size - a);
  StackSlot& key = frame.slot(size - a + 1);
  if (!table.holdsExpression() || !key.holdsExpression() || table.role != StackSlot::kValue ||
      key.role != StackSlot::kValue)
    throw DecodeFailure("the table or key is no value");
  Expression target = IndexExpr{table.expression(), key.expression()};
  table.role = key.role = StackSlot::kSpentTarget;
  std::optional<Expression> value = takeStoredValue(frame);
  addStore(frame, std::move(target), std::move(value));

  size_t rest = b - 1;
  for (; rest > 0 && frame.top().role == StackSlot::kSpentTarget; --rest) frame.pop();
  if (rest == 0 || beforeBreak(state, word, function, static_cast<uint32_t>(rest))) return;
  finishAssignment(state);
  auto endBlock = [&](size_t count) {
    size_t blockEnd = frame.valueStack.size() - count;
    if (blockEnd > frame.localCount()) throw DecodeFailure("the store pops values it did not use");
    endLocalScopes(state, frame.localCount() - blockEnd);
  };
  // Blocks that end right before a break join their POPs to the store
  // as well as the break does its own, which its PUSHNIL counts.
  size_t ownPops = popsOfBreakAfter(state, word, function);
  if (ownPops > 0 && ownPops < rest) {
    endBlock(rest - ownPops);
    if (beforeBreak(state, word, function, static_cast<uint32_t>(ownPops))) return;
    rest = ownPops;
  }
  endBlock(rest);
}
