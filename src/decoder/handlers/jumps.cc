// Conditional jumps, JMP and PUSHNILJMP. The jump plan says what each
// conditional jump is a test of; the last test of a condition opens the
// block it guards.

#include "decoder/blocks.h"
#include "decoder/conditions.h"
#include "decoder/decode_error.h"
#include "decoder/handlers/handlers.h"
#include "decoder/instruction.h"
#include "decoder/jump_plan.h"
#include "decoder/opcodes.h"
#include "decoder/scope.h"

namespace {

size_t operandCount(uint32_t opcode) { return isComparisonJump(opcode) ? 2 : 1; }

BlockContext& loopBlock(DecoderState& state, BlockContext::Kind kind, int group) {
  BlockContext& block = *state.currentBlock;
  if (block.kind != kind || block.loop < 0 || state.frame().plan->loop(block.loop).group != group)
    throw DecodeFailure("the loop's test is outside its loop");
  return block;
}

// Inside a statement the tests of an if that guards nothing begin a value.
bool valuePrefixHolds(const FunctionFrame& frame, const JumpGroup& group) {
  return group.kind == JumpGroup::kIf && group.restPc >= 0 && !group.restIsIf &&
         (frame.valueStack.size() > frame.localCount() || group.restIsValue);
}

// True for the one test of `(not nil or 1) and rest`: a JMPF right after
// a PUSHNIL 1, with no label between, whose NOT the compiler made the
// jump. (After a PUSHNIL of more, as in `nil == (nil and nil or g)`, a
// JMPF tests the last of its nils.)
bool testsNotNil(const DecoderState& state, const JumpGroup& group) {
  int32_t pc = group.tests.front();
  const std::vector<uint32_t>& code = state.frames.back().function->code;
  return group.tests.size() == 1 && OP(code[static_cast<size_t>(pc)]) == op::JMPF &&
         state.frames.back().plan->testsOneNil(pc);
}

// Adds the test of the jump at pc to its group; the last test of a
// condition completes it.
void addTest(DecoderState& state, int32_t pc, TestOperands test) {
  FunctionFrame& frame = state.frame();
  const JumpPlan& plan = *frame.plan;
  int g = plan.groupOf(pc);
  const JumpGroup& group = plan.group(g);
  if (group.tests.back() > state.currentBlock->endPc)
    throw DecodeFailure("the condition goes on past the end of its block");
  std::vector<TestOperands>& tests = frame.tests[static_cast<size_t>(g)];
  tests.push_back(std::move(test));

  if (group.kind == JumpGroup::kValue || pc != group.tests.back()) return;
  if (tests.size() != group.tests.size()) throw DecodeFailure("the condition lost one of its tests");
  bool prefix = valuePrefixHolds(frame, group);
  Expression condition = NameExpr{"nil"};
  if (prefix && testsNotNil(state, group)) {
    condition = unaryExpr("not", unaryExpr("not", NameExpr{"nil"}));
  } else if (prefix) {
    std::vector<bool> oneNil;
    for (int32_t t : group.tests) oneNil.push_back(plan.testsOneNil(t));
    condition = valuePrefixCondition(group.tree, std::move(tests), group.givesNilOrOne, oneNil);
  } else {
    condition = conditionExpression(group.tree, std::move(tests), false, group.givesNilOrOne, std::nullopt);
  }
  tests.clear();
  switch (group.kind) {
    case JumpGroup::kIf:
      if (prefix)
        frame.prefixes.push_back(
            {group.restEnd, frame.valueStack.size(), std::move(condition), group.restPc});
      else
        openIf(state, std::move(condition), pc, group.falseExit >= 0 ? group.falseExit : plan.target(pc));
      break;
    case JumpGroup::kWhile:
      loopBlock(state, BlockContext::kWhile, g).loopStatement->as<WhileStatement>().condition =
          std::move(condition);
      break;
    case JumpGroup::kUntil: {
      // The test comes after the body: what the block holds is the body.
      BlockContext& block = loopBlock(state, BlockContext::kRepeat, g);
      block.loopStatement->as<RepeatStatement>().condition = std::move(condition);
      break;
    }
    case JumpGroup::kValue:
      break;
  }
}

}  // namespace

void conditionalJump(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  FunctionFrame& frame = state.frame();
  int32_t pc = pcOf(word, function);
  if (frame.plan->groupOf(pc) < 0) throw DecodeFailure("the jump is no test of any condition");
  TestOperands test{OP(*word), {}};
  for (size_t n = operandCount(test.opcode); n > 0; --n) test.operands.push_back(frame.takeValue());
  addTest(state, pc, std::move(test));
}

void jump(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  FunctionFrame& frame = state.frame();
  const JumpPlan& plan = *frame.plan;
  int32_t pc = pcOf(word, function);
  // The test of a nil operand; alone, the nil of `nil and nil or rest`
  // is that only inside a statement.
  // After a PUSHNIL, the nil would join it: `1 and nil` comes after a
  // label, as the JMP does.
  bool afterNil = pc > 0 && OP(function.code[static_cast<size_t>(pc) - 1]) == op::PUSHNIL;
  if (int g = plan.groupOf(pc); g >= 0) {
    const JumpGroup& group = plan.group(g);
    if (group.kind != JumpGroup::kIf || group.tests.size() > 1 || valuePrefixHolds(frame, group)) {
      TestOperands test{OP(*word), {}};
      if (afterNil) test.operands.push_back(oneAnd(NameExpr{"nil"}));
      addTest(state, pc, std::move(test));
      return;
    }
  }
  BlockContext& block = *state.currentBlock;
  // The ends of a while body and of a then part before its else: their
  // blocks close after them.
  if (pc == block.endPc && (block.kind == BlockContext::kWhile ||
                            (block.kind == BlockContext::kThen && block.elseEndPc >= 0)))
    return;
  if (isBreak(state, pc)) {
    declareUnnamedLocals(state, frame.valueStack.size());
    state.currentBlock->appendStatement(BreakStatement{});
    return;
  }
  // A jump over code at the level of statements: after a return or a
  // break, the end of `if 1 then return else ... end`; else
  // `if nil then ... end`. At the end of a while body it goes back to the
  // loop's head, as the loop's own end does.
  int32_t target = plan.target(pc);
  if (openElseOfTrue(state, pc, target)) return;
  if (plan.takesJumpsOn(pc)) throw DecodeFailure("the jump ends no block it is in");
  Expression condition = NameExpr{"nil"};
  if (afterNil) condition = oneAnd(NameExpr{"nil"});
  openIf(state, std::move(condition), pc, target);
}

void pushNilJump(DecoderState&, const uint32_t*, const FunctionPrototype&) {
  throw DecodeFailure("PUSHNILJMP ends no comparison used as a value");
}
