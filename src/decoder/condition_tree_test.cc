#include "decoder/condition_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The tree as text: tests by index, negated ones with a "!".
std::string shape(const ConditionTree& tree, uint32_t node) {
  const ConditionNode& n = tree.nodes[node];
  if (n.kind == ConditionNode::kTest) {
    std::string test = n.readsAsWritten ? "" : "!";
    test += std::to_string(n.test);
    if (n.constant == ConditionNode::kOrOne) return "(" + test + " or one)";
    if (n.constant == ConditionNode::kAndNil) return "(" + test + " and nil)";
    return test;
  }
  if (n.kind == ConditionNode::kNot) return "not " + shape(tree, n.left);
  std::string text = "(";
  text += shape(tree, n.left);
  text += n.kind == ConditionNode::kAnd ? " and " : " or ";
  text += shape(tree, n.right);
  return text + ")";
}

std::string parse(const std::vector<ConditionElement>& row, Label::Kind fallthrough = Label::kTrue,
                  bool negations = false) {
  std::optional<ConditionTree> tree = parseCondition(row, fallthrough, negations);
  return tree ? shape(*tree, static_cast<uint32_t>(tree->nodes.size() - 1)) : "none";
}

const Label kT{Label::kTrue, 0}, kF{Label::kFalse, 0};
Label test(uint32_t k) { return {Label::kTest, k}; }
ConditionElement jumpTo(Label l) { return {l, false, false, false}; }

TEST(ConditionTree, RecoversAndOrFromWhereJumpsLand) {
  // An if's tests: a jump on false skips the body, a jump on true enters it.
  EXPECT_EQ(parse({jumpTo(kF)}), "!0");
  EXPECT_EQ(parse({jumpTo(kF), jumpTo(kF)}), "(!0 and !1)");
  EXPECT_EQ(parse({jumpTo(kT), jumpTo(kF)}), "(0 or !1)");
  EXPECT_EQ(parse({jumpTo(kF), jumpTo(kF), jumpTo(kF)}), "((!0 and !1) and !2)");
  // a and b or c: a jumps to c's test when false, b to the body when true.
  EXPECT_EQ(parse({jumpTo(test(2)), jumpTo(kT), jumpTo(kF)}), "((!0 and 1) or !2)");
  // a and (b or c)
  EXPECT_EQ(parse({jumpTo(kF), jumpTo(kT), jumpTo(kF)}), "(!0 and (1 or !2))");
  // A jump that lands nowhere a tree allows.
  EXPECT_EQ(parse({jumpTo(kF), jumpTo(test(1))}), "none");
  EXPECT_EQ(parse({jumpTo(kF), jumpTo(test(0))}), "none");
}

TEST(ConditionTree, ALongRowThatHoldsNoConditionFailsAtOnce) {
  // The rows the decoder tries may run over many statements: a or b, then
  // a JMP back, 150 times. Every split of such a row fails; the search
  // sees that from where the jumps go rather than trying them all.
  std::vector<ConditionElement> row;
  for (uint32_t k = 0; k < 150; ++k) {
    row.push_back(jumpTo(k % 2 == 0 ? kT : test(k + 2)));
    row.push_back(jumpTo(test(0)));
  }
  EXPECT_EQ(parse(row, Label::kTrue, true), "none");
  // A long row that holds one still parses.
  std::vector<ConditionElement> chain(300, jumpTo(kF));
  EXPECT_NE(parse(chain), "none");
}

TEST(ConditionTree, AJumpWhereTheTestFallsThroughSkipsALeftOutConstant) {
  // (a or 1) and b, (a and nil) or b: a jumps to b either way.
  EXPECT_EQ(parse({jumpTo(test(1)), jumpTo(kF)}), "((0 or one) and !1)");
  // A kept nil jumps as false only: (nil and nil) or b.
  ConditionElement nilTest{test(1), true, false, false};
  EXPECT_EQ(parse({nilTest, jumpTo(kF)}), "((!0 and nil) or !1)");
}

TEST(ConditionTree, ValuesKeepTheirOperands) {
  ConditionElement orKeep{kT, true, true, false}, andKeep{kF, true, false, false};
  ConditionElement last{{}, false, false, true};
  EXPECT_EQ(parse({orKeep, last}, Label::kFalse), "(0 or 1)");
  // JMPONF jumps where its operand is false: the leaf is that of a and.
  EXPECT_EQ(parse({andKeep, last}, Label::kFalse), "(!0 and 1)");
  // A kept operand cannot be negated: a or b never reads as not a and b.
  ConditionElement wrongSense{kT, true, false, false};
  EXPECT_EQ(parse({wrongSense, last}, Label::kFalse), "none");
}

TEST(ConditionTree, NegationsFitWhereAFixedSenseRulesOutEveryPlainTree) {
  // if not (nil and x): the nil's JMP goes to the body, which it only
  // does as false.
  ConditionElement nilToBody{kT, true, false, false};
  EXPECT_EQ(parse({nilToBody, jumpTo(kF)}), "none");
  EXPECT_EQ(parse({nilToBody, jumpTo(kF)}, Label::kTrue, true), "not (!0 and 1)");
  // not (nil and x) or y: x jumps to the body as well.
  EXPECT_EQ(parse({nilToBody, jumpTo(kT), jumpTo(kF)}, Label::kTrue, true),
            "(not (!0 and !1) or !2)");
  // Where a plain tree fits, no part is negated.
  EXPECT_EQ(parse({jumpTo(kT), jumpTo(kF)}, Label::kTrue, true), "(0 or !1)");
}

TEST(ConditionTree, TellsWhereEachJumpGoes) {
  // T and F are the exits of the whole, #k the start of test k. An
  // either exit (an empty body) goes where the tree puts it, and under a
  // not the exits swap: in `not (nil and b)` the nil's jump on false
  // enters the body.
  auto exits = [](const std::vector<ConditionElement>& row, bool negations = false) {
    std::optional<ConditionTree> tree = parseCondition(row, Label::kTrue, negations);
    std::string text;
    if (!tree) return text;
    for (const Label& l : jumpExits(*tree, row.size())) {
      if (l.kind == Label::kTest) text += std::to_string(l.test);
      else text += l.kind == Label::kTrue ? 'T' : 'F';
    }
    return text;
  };
  EXPECT_EQ(exits({jumpTo(test(2)), jumpTo(kT), jumpTo(kF)}), "2TF");  // a and b or c
  EXPECT_EQ(exits({jumpTo(kF), jumpTo(kT), jumpTo(kF)}), "FTF");       // a and (b or c)
  EXPECT_EQ(exits({jumpTo({Label::kEither, 0})}), "F");
  ConditionElement nil{kT, true, false};  // a nil's JMP, which goes only on false
  EXPECT_EQ(exits({nil, jumpTo(kF)}, true), "TF");
}

}  // namespace
