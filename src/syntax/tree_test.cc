/*
 * Checks that the tree types Expression, Statement and StackSlot behave as plain values. Each test
 * builds a small tree by hand and reads it back through kind(), is<T>() and as<T>(), with no chunk
 * or decoder involved. Together the tests fix the index of each alternative, copies that share no
 * children with their original, swap and assignment between kinds, and an exception on access as
 * the wrong kind.
 */
#include <gtest/gtest.h>

#include "syntax/statement.h"

namespace {

// The numbers are spelled out on purpose: reordering the alternatives shifts kind() for the ones
// moved, which breaks code that relies on the index.
TEST(SyntaxTree, KindsFollowTheFixedOrder) {
  EXPECT_EQ(Expression(CallExpr{}).kind(), 0u);
  EXPECT_EQ(Expression(FunctionExpr{}).kind(), 1u);
  EXPECT_EQ(Expression(NameExpr{}).kind(), 2u);
  EXPECT_EQ(Expression(IntegerExpr{}).kind(), 3u);
  EXPECT_EQ(Expression(ListTableExpr{}).kind(), 4u);
  EXPECT_EQ(Expression(KeyedTableExpr{}).kind(), 5u);
  EXPECT_EQ(Expression(NumberExpr{}).kind(), 6u);
  EXPECT_EQ(Expression(OperatorExpr{}).kind(), 7u);
  EXPECT_EQ(Expression(StringExpr{}).kind(), 8u);
  EXPECT_EQ(Expression(NewTableExpr{}).kind(), 9u);
  EXPECT_EQ(Statement(AssignStatement{}).kind(), 0u);
  EXPECT_EQ(Statement(CallStatement{}).kind(), 1u);
  EXPECT_EQ(Statement(IfStatement{}).kind(), 2u);
  EXPECT_EQ(Statement(NumericForStatement{}).kind(), 3u);
  EXPECT_EQ(Statement(GenericForStatement{}).kind(), 4u);
  EXPECT_EQ(Statement(LocalStatement{}).kind(), 5u);
  EXPECT_EQ(Statement(ReturnStatement{}).kind(), 6u);
  EXPECT_EQ(Statement(TailCallStatement{}).kind(), 7u);
  EXPECT_EQ(Statement(WhileStatement{}).kind(), 8u);
  EXPECT_EQ(StackSlot(Statement{}).kind(), 0u);
  EXPECT_EQ(StackSlot(Expression{}).kind(), 1u);
}

TEST(SyntaxTree, CopiesAreDeep) {
  FunctionExpr inner{{ReturnStatement{{IntegerExpr{1}}}}, {"x"}};
  // Stands for function(a, b) local f = function(x) return 1 end end.
  Expression original = FunctionExpr{{LocalStatement{{"f"}, {inner}}}, {"a", "b"}};
  Expression copy = original;
  FunctionExpr& copied = copy.as<FunctionExpr>();
  LocalStatement& local = copied.body[0].as<LocalStatement>();
  // Writes to the innermost return value through references into the copy. If any body on the way
  // were shared, the IntegerExpr in original would turn into a StringExpr as well.
  local.values[0].as<FunctionExpr>().body[0].as<ReturnStatement>().values[0] = StringExpr{"changed"};
  copied.params.push_back("c");

  const FunctionExpr& kept = original.as<FunctionExpr>();
  EXPECT_EQ(kept.params.size(), 2u);
  const Expression& innerValue = kept.body[0].as<LocalStatement>().values[0];
  EXPECT_TRUE(innerValue.as<FunctionExpr>().body[0].as<ReturnStatement>().values[0].is<IntegerExpr>());
}

// The callee is reached through a dereference, so copying only the pointer would rename it in both
// trees.
TEST(SyntaxTree, BoxedChildrenAreCopiedToo) {
  Expression call = CallExpr{NameExpr{"f"}, {IntegerExpr{1}}, ""};
  Expression copy = call;
  *copy.as<CallExpr>().callee = NameExpr{"g"};
  EXPECT_EQ(call.as<CallExpr>().callee->as<NameExpr>().text, "f");
}

TEST(SyntaxTree, SwapExchangesKindAndContent) {
  Expression a = IntegerExpr{-1};
  Expression b = CallExpr{NameExpr{"f"}, {}, ""};
  swap(a, b);
  EXPECT_TRUE(a.is<CallExpr>());
  EXPECT_EQ(b.as<IntegerExpr>().value, -1);
}

TEST(SyntaxTree, AssigningAnotherKindReplacesTheTree) {
  Expression e = OperatorExpr{"..", {StringExpr{"c"}, NameExpr{"b"}, NameExpr{"a"}}};
  e = NumberExpr{0.5f};
  EXPECT_EQ(e.kind(), static_cast<size_t>(Expression::kNumber));
  EXPECT_EQ(e.as<NumberExpr>().value, 0.5f);
}

TEST(SyntaxTree, CheckedAccessFailsOnTheWrongKind) {
  Expression e = NameExpr{"x"};
  EXPECT_THROW(e.as<CallExpr>(), std::bad_variant_access);
  StackSlot slot = Statement{ReturnStatement{}};
  EXPECT_FALSE(slot.holdsExpression());
  EXPECT_THROW(slot.expression(), std::bad_variant_access);
}

}  // namespace
