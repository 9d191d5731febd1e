// Calls, tail calls and returns. Slot numbers in these instructions count
// from the bottom of the function's frame.

#include <algorithm>

#include "decoder/decode_error.h"
#include "decoder/handlers/handlers.h"
#include "decoder/instruction.h"
#include "decoder/jump_plan.h"
#include "decoder/opcodes.h"
#include "decoder/scope.h"

namespace {

const uint32_t kAllResults = 255;

// Names and fields of names with constant or variable keys: evaluating
// one twice does what evaluating it once does.
bool isAccessPath(const Expression& e) {
  // An upvalue and nil are read with instructions of their own.
  if (e.is<NameExpr>()) return e.as<NameExpr>().text != "nil" && e.as<NameExpr>().text[0] != '%';
  if (!e.is<IndexExpr>()) return false;
  const IndexExpr& index = e.as<IndexExpr>();
  const Expression& key = *index.key;
  bool plainKey = key.is<StringExpr>() || key.is<IntegerExpr>() || key.is<NumberExpr>() ||
                  (key.is<NameExpr>() && isAccessPath(key));
  return plainKey && isAccessPath(*index.table);
}

// The call whose function lies in slot a, with everything above it as
// arguments; the slots are popped.
CallExpr takeCall(FunctionFrame& frame, size_t a) {
  if (a >= frame.valueStack.size() || a < frame.localCount())
    throw DecodeFailure("no function to call lies in slot " + std::to_string(a));
  std::vector<Expression> args = frame.takeValues(frame.valueStack.size() - a - 1);
  bool method = frame.top().role == StackSlot::kMethod;
  frame.top().role = StackSlot::kValue;
  Expression function = frame.takeValue();
  if (!method) return CallExpr{std::move(function), std::move(args), ""};

  // obj.name with obj as first argument: written obj.name(obj, ...) where
  // obj can be evaluated twice, obj:name(...) where it cannot.
  if (args.empty()) throw DecodeFailure("a method call has no receiver");
  if (isAccessPath(args.front())) return CallExpr{std::move(function), std::move(args), ""};
  IndexExpr& lookup = function.as<IndexExpr>();
  std::string name = lookup.key->as<StringExpr>().text;
  Expression receiver = std::move(args.front());
  args.erase(args.begin());
  return CallExpr{std::move(receiver), std::move(args), std::move(name)};
}

// True when the instruction after the call at word takes its result in
// slot a as the last of a list that takes all the results of a call
// there: the arguments of a call or a return.
bool takenAsLast(const FunctionFrame& frame, const uint32_t* word,
                 const FunctionPrototype& function, size_t a) {
  auto next = static_cast<size_t>(word - function.code.data()) + 1;
  if (next >= function.code.size()) return false;
  // The value a prefix joins is an and/or value already, and the compiler
  // cuts the last operand of an and/or value to one result.
  if (frame.innerPrefix() && frame.innerPrefix()->pc == static_cast<int32_t>(next)) return false;
  if (frame.plan && frame.plan->valueEndingAt(static_cast<int32_t>(next)) >= 0) return false;
  uint32_t w = function.code[next];
  switch (OP(w)) {
    case op::CALL: case op::TAILCALL: return A(w) < a;
    case op::RETURN: return U(w) <= a;
    default: return false;
  }
}

}  // namespace

void call(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  FunctionFrame& frame = state.frame();
  size_t a = A(*word);
  uint32_t results = B(*word);
  bool dropsAValue = results == 0 && a > frame.localCount() && valuesOfAListGoOn(word, function);
  if (results == 0 && !dropsAValue && a < frame.valueStack.size()) declareUnnamedLocals(state, a);
  CallExpr call = takeCall(frame, a);
  if (results == 0) {
    if (dropsAValue) {
      // Below the call lie values of a list still being built: the call
      // is a value the list has beyond its names.
      frame.discarded.push_back({std::move(call), true});
      return;
    }
    state.currentBlock->appendStatement(CallStatement{std::move(call)});
    return;
  }
  if (results == 1 && takenAsLast(frame, word, function, a)) {
    // Last in a list, a call gives all its results: `1 and f()` gives one.
    frame.push(oneAnd(std::move(call)));
    return;
  }
  frame.push(std::move(call));
  if (results != kAllResults)
    for (uint32_t extra = 1; extra < results; ++extra)
      frame.push(NameExpr{"nil"}, StackSlot::kExtraResult);
}

void tailCall(DecoderState& state, const uint32_t* word, const FunctionPrototype&) {
  FunctionFrame& frame = state.frame();
  size_t a = A(*word), base = B(*word);
  if (base > a) throw DecodeFailure("the returned values begin above the function");
  declareUnnamedLocals(state, base);
  CallExpr call = takeCall(frame, a);
  if (a == base) {
    state.currentBlock->appendStatement(TailCallStatement{std::move(call)});
    return;
  }
  // return x, f(): the values before the call are returned too.
  std::vector<Expression> values = frame.takeValues(frame.valueStack.size() - base);
  values.push_back(std::move(call));
  state.currentBlock->appendStatement(ReturnStatement{std::move(values)});
}

void returnValues(DecoderState& state, const uint32_t* word, const FunctionPrototype&) {
  FunctionFrame& frame = state.frame();
  size_t base = U(*word);
  if (base > frame.valueStack.size())
    throw DecodeFailure("the returned values begin past the top of the stack");
  declareUnnamedLocals(state, base);
  std::vector<Expression> values = frame.takeValues(frame.valueStack.size() - base);
  state.currentBlock->appendStatement(ReturnStatement{std::move(values)});
}
