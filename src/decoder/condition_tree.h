#ifndef UNCHUNK_DECODER_CONDITION_TREE_H
#define UNCHUNK_DECODER_CONDITION_TREE_H

#include <cstdint>
#include <optional>
#include <vector>

// The and/or tree of a condition, recovered from its jumps alone.
//
// The compiler writes a condition as a row of tests, each ending in a
// jump; where a test does not jump it falls through to the next one. A
// test's jump goes to the start of a later test or to one of the two
// exits of the whole: "true" (the body of an if, the value 1) or "false".
// a and b: a jumps to false when false, b follows; a or b: a jumps to true
// when true. Which tree gives each jump its target decides how the tests
// combine, and whether each test must read as written or as its negation.

// Where a jump goes, as the tree sees it.
struct Label {
  // kEither: the exit of a condition whose two exits are one place (an
  // if with an empty body).
  enum Kind : uint8_t { kTrue, kFalse, kTest, kNone, kEither };
  Kind kind = kNone;
  uint32_t test = 0;  // for kTest: the index of the test it goes to
  bool operator==(const Label&) const = default;
};

// One element of the row: a test with its jump, or, last in a value, the
// operand that ends the row without a jump.
struct ConditionElement {
  Label target;     // where its jump goes
  // The jump goes only on true, or only on false: JMPONT, JMPONF, the JMP
  // of a nil, and the JMPT or JMPF that tests `not nil`.
  bool fixedSense;
  bool jumpsOnTrue; // for a fixed sense: where the test is true
  bool isPlainValue = false;
  // A JMPT or JMPF that tests one nil. Read as its jump says for a JMPF,
  // or negated for a JMPT, it is `not nil`, whose NOT is the jump; a part
  // that ends in that is no `not (...)`, whose NOT would follow the nil's.
  bool testsNil = false;
  bool nilByJmpf = false;
  // A comparison: each not around it turns its jump around, where a
  // test of a value takes in one NOT only.
  bool comparison = false;
};

struct ConditionNode {
  // kNot: `not (left)`, the other exits of left swapped.
  enum Kind : uint8_t { kTest, kAnd, kOr, kNot };
  // A test whose jump goes where it falls through to was joined to a
  // constant the compiler wrote no code for: `(x or 1) and y` tests x with
  // a jump to y, and so does `(x and nil) or y`.
  enum Constant : uint8_t { kNoConstant, kOrOne, kAndNil };
  Kind kind = kTest;
  uint32_t test = 0;         // kTest: index into the row
  bool readsAsWritten = true; // kTest: the test's own jump sense, or negated
  uint32_t left = 0, right = 0;  // kAnd, kOr, kNot: indexes into the node list
  Constant constant = kNoConstant;  // kTest
};

struct ConditionTree {
  std::vector<ConditionNode> nodes;  // the root is the last
};

// The tree of the whole row whose last element falls through to
// `fallthrough` (kTrue in a condition, kFalse in a value that ends with a
// test), or none when no tree gives every jump its target. With
// negations, a part of two tests or more may be `not (...)`, where no
// tree of plain parts fits: the tests of a fixed sense, such as a nil's
// JMP, cannot be negated one by one.
std::optional<ConditionTree> parseCondition(const std::vector<ConditionElement>& row,
                                            Label::Kind fallthrough, bool negations = false);

// Where the jump of each of the row's tests goes in the tree: to the
// true or the false exit of the whole, or to the start of a later test.
std::vector<Label> jumpExits(const ConditionTree& tree, size_t rowSize);

// The tree of `not (tree)` written without the not: and and or swap, and
// so do each test's senses and constants. None where a part is `not (...)`.
std::optional<ConditionTree> negatedTree(const ConditionTree& tree);

#endif
