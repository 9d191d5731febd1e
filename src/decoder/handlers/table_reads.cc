// Table reads: t[k], t.name, t[local] and the method lookup of obj:name().

#include "decoder/conditions.h"
#include "decoder/handlers/handlers.h"
#include "decoder/instruction.h"
#include "decoder/scope.h"

namespace {

Expression index(Expression table, Expression key) {
  return IndexExpr{std::move(table), std::move(key)};
}

}  // namespace

void getTable(DecoderState& state, const uint32_t*, const FunctionPrototype&) {
  FunctionFrame& frame = state.frame();
  // The key was pushed last, so it comes off first; taken in the other order, t[k] would read as
  // k[t].
  Expression key = frame.takeValue();
  Expression table = frame.takeValue();
  frame.push(index(std::move(table), std::move(key)));
}

void getDotted(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  FunctionFrame& frame = state.frame();
  // The key comes from the instruction's U argument, so the stack gives up just the table;
  // stringConstant throws when the index is outside the constants.
  Expression key =
      withFoldedPrefix(frame, pcOf(word, function), StringExpr{stringConstant(function, U(*word))});
  Expression table = frame.takeValue();
  frame.push(index(std::move(table), std::move(key)));
}

void getIndexed(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  FunctionFrame& frame = state.frame();
  // U is a local's slot here, and the key is that local's name, not a value taken off the stack.
  Expression key = withFoldedPrefix(frame, pcOf(word, function), NameExpr{localName(state, U(*word))});
  Expression table = frame.takeValue();
  frame.push(index(std::move(table), std::move(key)));
}

// Leaves obj.name with obj above it; the call that follows makes it a
// method call.
void pushSelf(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  FunctionFrame& frame = state.frame();
  StringExpr name{stringConstant(function, U(*word))};
  Expression receiver = frame.takeValue();
  // The receiver is copied, not moved, since the next push needs it again. One slot comes off and
  // two go on, the net +1 that compilerDepthAfter counts for PUSHSELF.
  frame.push(index(receiver, std::move(name)), StackSlot::kMethod);
  frame.push(std::move(receiver));
}
