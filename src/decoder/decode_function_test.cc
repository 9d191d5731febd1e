#include "decoder/decode_function.h"

#include <gtest/gtest.h>

#include "decoder/decode_error.h"
#include "support/chunk_builder.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(DecodeFunction, EmptyCodeBuildsNothing) {
  DecoderState state;
  BlockContext* root = state.currentBlock;
  decodeFunction(state, prototype(""));
  EXPECT_EQ(state.currentBlock, root);
  EXPECT_TRUE(root->statements.empty());
}

TEST(DecodeFunction, StopsAtTheFirstOpcodeWithoutHandler) {
  FunctionPrototype p = prototype("END; PUSHNILJMP");
  p.code.push_back(50);
  p.code.push_back(51);
  DecoderState state;
  CaptureStdout();
  decodeFunction(state, p);
  EXPECT_EQ(GetCapturedStdout(), "DEBUG: No action for 50 () in table\n");
}

TEST(DecodeFunction, LocalsTakeTheTopValueWhereTheirScopeBegins) {
  FunctionPrototype p = prototype("END; END; END; END; END");
  p.localVars = {{"param", 0, 5}, {"a", 3, 5}, {"b", 3, 5}};
  DecoderState state;
  state.currentBlock->pushSlot(Expression(IntegerExpr{7}));
  decodeFunction(state, p);
  const std::vector<Statement>& statements = state.currentBlock->statements;
  ASSERT_EQ(statements.size(), 2u);  // none for the parameter
  EXPECT_EQ(statements[0].as<LocalStatement>().names[0], "a");
  EXPECT_EQ(statements[1].as<LocalStatement>().names[0], "b");
  EXPECT_EQ(statements[1].as<LocalStatement>().values[0].as<IntegerExpr>().value, 7);
  EXPECT_EQ(state.currentBlock->valueStack.size(), 1u);  // the value stays
}

TEST(DecodeFunction, NoLocalIsDeclaredOnAnEmptyStack) {
  FunctionPrototype p = prototype("END; END");
  p.localVars = {{"a", 1, 2}};
  DecoderState state;
  decodeFunction(state, p);
  EXPECT_TRUE(state.currentBlock->statements.empty());
}

// A branch block opened by hand, as the jump handlers open them.
BlockContext* openBranch(DecoderState& state, int32_t endPc, bool addsElse) {
  state.currentBlock->appendStatement(IfStatement{{IfBranch{OperatorExpr{"==", {}}, {}}}});
  state.openChildBlock();
  state.currentBlock->endsBranch = true;
  state.currentBlock->addsElse = addsElse;
  state.currentBlock->endPc = endPc;
  state.currentBlock->appendStatement(BreakStatement{});
  return state.currentBlock->parent;
}

TEST(DecodeFunction, ABranchClosesAfterItsEndPc) {
  for (bool addsElse : {false, true}) {
    DecoderState state;
    BlockContext* root = openBranch(state, 1, addsElse);
    decodeFunction(state, prototype("END; END; END"));
    ASSERT_EQ(state.currentBlock, root);
    const IfStatement& s = root->statements[0].as<IfStatement>();
    ASSERT_EQ(s.branches.size(), addsElse ? 2u : 1u);
    EXPECT_EQ(s.branches.back().body.size(), 1u);
  }
}

TEST(DecodeFunction, AShortCircuitTakesItsRightOperand) {
  DecoderState state;
  BlockContext& root = *state.currentBlock;
  root.pushSlot(Expression(OperatorExpr{"or", {NameExpr{"a"}}}));
  root.pushSlot(Expression(NameExpr{"b"}));
  root.endsShortCircuit = true;
  root.endPc = 0;
  decodeFunction(state, prototype("END"));
  ASSERT_EQ(root.valueStack.size(), 1u);
  const OperatorExpr& e = root.valueStack[0].expression().as<OperatorExpr>();
  ASSERT_EQ(e.operands.size(), 2u);
  EXPECT_EQ(e.operands[0].as<NameExpr>().text, "b");
  EXPECT_FALSE(root.endsShortCircuit);
}

TEST(DecodeFunction, WhatCannotBeDecodedStopsWithItsPlace) {
  DecoderState state;
  BlockContext& root = *state.currentBlock;
  root.pushSlot(Expression(NameExpr{"a"}));  // no operator beneath the operand
  root.pushSlot(Expression(NameExpr{"b"}));
  root.endsShortCircuit = true;
  root.endPc = 1;
  try {
    decodeFunction(state, prototype("END; PUSHNILJMP"));
    FAIL() << "decoded";
  } catch (const DecodeError& e) {
    EXPECT_STREQ(e.what(),
                 "Cannot decode PUSHNILJMP at pc 1 in main function: the right operand finds no "
                 "operator to join");
  }
}

TEST(DecodeFunction, GivesBackTheEnclosingPc) {
  currentPc = 5;
  DecoderState state;
  decodeFunction(state, prototype("END; END"));
  EXPECT_EQ(currentPc, 5);
  currentPc = 0;
}

}  // namespace
