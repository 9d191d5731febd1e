// Arithmetic, concatenation and the unary operators. Operands are stored
// last operand first, as they come off the stack.

#include "decoder/conditions.h"
#include "decoder/decode_error.h"
#include "decoder/handlers/handlers.h"
#include "decoder/instruction.h"
#include "decoder/jump_plan.h"
#include "decoder/opcodes.h"

namespace {

const char* binaryOperatorText(uint32_t opcode) {
  switch (opcode) {
    case op::ADD: return "+";
    case op::SUB: return "-";
    case op::MULT: return "*";
    case op::DIV: return "/";
    case op::POW: return "^";
    default: throw DecodeFailure("no binary operator has this opcode");
  }
}

}  // namespace

void binaryOperator(DecoderState& state, const uint32_t* word, const FunctionPrototype&) {
  FunctionFrame& frame = state.frame();
  Expression right = frame.takeValue();
  Expression left = frame.takeValue();
  frame.push(binaryExpr(binaryOperatorText(OP(*word)), std::move(left), std::move(right)));
}

// x + k for an integer constant k, which the compiler folds x - k into too.
void addConstant(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  FunctionFrame& frame = state.frame();
  int32_t pc = pcOf(word, function);
  Expression right = withFoldedPrefix(frame, pc, NumberExpr{static_cast<float>(S(*word))});
  Expression left = frame.takeValue();
  frame.push(binaryExpr("+", std::move(left), std::move(right)));
}

void concat(DecoderState& state, const uint32_t* word, const FunctionPrototype&) {
  FunctionFrame& frame = state.frame();
  uint32_t n = U(*word);
  if (n < 2) throw DecodeFailure("a concatenation needs two operands");
  OperatorExpr e{"..", {}};
  for (uint32_t i = 0; i < n; ++i) e.operands.push_back(frame.takeValue());
  frame.push(std::move(e));
}

namespace {

// True for an and/or whose code ends in a PUSHNIL: its last operand is
// nil.
bool endsWithNil(const Expression& e) {
  if (!e.is<OperatorExpr>() || (e.as<OperatorExpr>().op != "and" && e.as<OperatorExpr>().op != "or"))
    return false;
  const Expression* last = &e;
  while (last->is<OperatorExpr>() && last->as<OperatorExpr>().operands.size() == 2)
    last = &last->as<OperatorExpr>().operands.front();  // stored last first
  return isNil(*last);
}

}  // namespace

void unaryOperator(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  FunctionFrame& frame = state.frame();
  Expression operand = frame.takeValue();
  // A comparison or an and/or made into a value: `not` before it would
  // turn into jumps, while NOT is what the compiler writes for `x == nil`.
  // But an and/or whose jumps all went on to its last operand,
  // `(a and nil) or nil`, takes the NOT as not (...) does; where that
  // operand is nil, the nil of x == nil would join it, as no label lies
  // between them (the end of a value is one).
  int32_t pc = pcOf(word, function);
  bool joinsNil = endsWithNil(operand) && frame.plan->valueEndingAt(pc) < 0;
  if (OP(*word) == op::NOT && isMadeOfJumps(operand) && !joinsNil)
    frame.push(binaryExpr("==", std::move(operand), NameExpr{"nil"}));
  else
    frame.push(unaryExpr(OP(*word) == op::NOT ? "not" : "-", std::move(operand)));
}
