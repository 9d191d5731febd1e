// Constants, variable reads and POP.

#include <iterator>

#include "decoder/decode_error.h"
#include "decoder/handlers/handlers.h"
#include "decoder/instruction.h"
#include "decoder/jump_plan.h"
#include "decoder/opcodes.h"
#include "decoder/blocks.h"
#include "decoder/scope.h"

const std::string& stringConstant(const FunctionPrototype& function, uint32_t index) {
  if (index >= function.stringConstants.size())
    throw DecodeFailure("string constant " + std::to_string(index) + " is outside the table of " +
                        std::to_string(function.stringConstants.size()));
  return function.stringConstants[index];
}

float numberConstant(const FunctionPrototype& function, uint32_t index) {
  if (index >= function.numberConstants.size())
    throw DecodeFailure("number constant " + std::to_string(index) + " is outside the table of " +
                        std::to_string(function.numberConstants.size()));
  return function.numberConstants[index];
}

void pushNil(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  FunctionFrame& frame = state.frame();
  uint32_t n = U(*word);
  // The compiler joins a PUSHNIL to the one before it but where a label
  // lies between, and a label that no jump goes to comes from a constant
  // test the compiler dropped: `1 and nil` makes one.
  int32_t pc = pcOf(word, function);
  if (pc == frame.deadNilsPc) n -= frame.deadNils;
  if (n > 0 && pc > 0 && OP(word[-1]) == op::PUSHNIL && !frame.plan->isLandedOn(pc)) {
    frame.push(oneAnd(NameExpr{"nil"}));
    --n;
  }
  for (; n > 0; --n) frame.push(NameExpr{"nil"});
}

void pushInt(DecoderState& state, const uint32_t* word, const FunctionPrototype&) {
  state.frame().push(IntegerExpr{S(*word)});
}

void pushString(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  state.frame().push(StringExpr{stringConstant(function, U(*word))});
}

void pushNumber(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  float value = numberConstant(function, U(*word));
  state.frame().push(NumberExpr{OP(*word) == op::PUSHNEGNUM ? -value : value});
}

void pushUpvalue(DecoderState& state, const uint32_t* word, const FunctionPrototype&) {
  FunctionFrame& frame = state.frame();
  uint32_t u = U(*word);
  if (u >= frame.upvalueNames.size())
    throw DecodeFailure("upvalue " + std::to_string(u) + " is outside the " +
                        std::to_string(frame.upvalueNames.size()) + " the closure took");
  frame.push(NameExpr{"%" + frame.upvalueNames[u]});
}

void getLocal(DecoderState& state, const uint32_t* word, const FunctionPrototype&) {
  std::string name = localName(state, U(*word));
  state.frame().push(NameExpr{std::move(name)});
}

void getGlobal(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  state.frame().push(NameExpr{stringConstant(function, U(*word))});
}

namespace {

// A store, or the block whose locals it ended, becomes the then part of
// `if 1`.
void putInIfOne(Statement& store) {
  std::vector<Statement> body;
  if (store.is<AssignStatement>())
    body.push_back(std::move(store));
  else if (store.is<DoStatement>())
    body = std::move(store.as<DoStatement>().body);
  else
    return;
  IfStatement ifOne;
  ifOne.branches.push_back(IfBranch{IntegerExpr{1}, std::move(body)});
  store = std::move(ifOne);
}

}  // namespace

// POP removes what an assignment left of its targets, values a list had
// too many of, or the locals of a block that ends.
void pop(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  FunctionFrame& frame = state.frame();
  size_t n = U(*word);
  // The compiler joins a POP to the store before it but where a label lies
  // between, and a label that no jump goes to comes from a constant test
  // it dropped: `if 1 then t.k = v end` makes one after the store. (The
  // store may have ended a block's locals: the then part is that block.)
  int32_t pc = pcOf(word, function);
  std::vector<Statement>& statements = state.currentBlock->statements;
  if (pc > 0 && OP(word[-1]) == op::SETTABLE && !frame.plan->isLandedOn(pc) &&
      !frame.plan->isDead(pc - 1) && !frame.pending && !statements.empty())
    putInIfOne(statements.back());
  if (n > frame.valueStack.size())
    throw DecodeFailure("it pops " + std::to_string(n) + " of " +
                        std::to_string(frame.valueStack.size()) + " slots");
  size_t target = frame.valueStack.size() - n;
  while (frame.valueStack.size() > target && frame.top().role == StackSlot::kSpentTarget)
    frame.pop();
  if (frame.valueStack.size() == target) return;
  // A break pops the loop's locals before it jumps; they stay in scope
  // for the code after the break.
  if (beforeBreak(state, word, function, static_cast<uint32_t>(frame.valueStack.size() - target)))
    return;
  if (target > frame.localCount() && valuesOfAListGoOn(word, function)) {
    // Values beyond a list's names: the next statement lists them too,
    // before the calls cut to no results after them, which were made later.
    auto at = frame.discarded.end();
    while (at != frame.discarded.begin() && std::prev(at)->isCall) --at;
    for (Expression& e : frame.takeValues(frame.valueStack.size() - target))
      at = frame.discarded.insert(at, {std::move(e), false}) + 1;
    return;
  }
  // A block ends; values no statement declared were its locals.
  declareUnnamedLocals(state, frame.valueStack.size());
  endLocalScopes(state, frame.localCount() - target);
}
