#ifndef UNCHUNK_DECODER_CONDITIONS_H
#define UNCHUNK_DECODER_CONDITIONS_H

#include <optional>
#include <vector>

#include "decoder/condition_tree.h"
#include "decoder/decoder_state.h"

// The expression of a condition or an and/or value: its tree, with the
// operands its tests took off the stack. In a condition a test of a value
// reads `nil ~= x` (true where x is not nil) or `nil == x`; in a value it
// reads `x` or `not x`, which keeps x as the value where the jump does.
// A value's test that jumps straight to the value nil or 1, keeping no
// operand, reads `x ~= nil` or `x == nil` (givesNilOrOne). plainLast is
// the operand that ends a value without a jump.
Expression conditionExpression(const ConditionTree& tree, std::vector<TestOperands> tests,
                               bool isValue, const std::vector<bool>& givesNilOrOne,
                               std::optional<Expression> plainLast);

// The left part of a value `(left or 1) and rest`, from the tests of an
// if whose two exits are rest. A JMPT or JMPF right after a PUSHNIL 1
// (testsOneNil) tests `not nil`, whose NOT the compiler made the jump:
// where the tree would read that test true where nil is not nil, the
// part is the negation of the negated tree, `not (x or not nil)`, which
// joins the rest as `(x or not nil or 1) and rest`.
Expression valuePrefixCondition(const ConditionTree& tree, std::vector<TestOperands> tests,
                                const std::vector<bool>& givesNilOrOne,
                                const std::vector<bool>& testsOneNil);

// A comparison or an and/or, which the compiler writes as jumps: made
// into a value it is made of them.
bool isMadeOfJumps(const Expression& e);

// The operand of `not x`, the last operand of a negated and/or value.
Expression withoutNot(Expression negation);

// The value `(left or 1) and rest` when left is `not x` (written
// `x or 1 and rest`), else `(left and nil) or rest`: either compiles to
// left's tests all jumping to rest, which is the value.
Expression joinValuePrefix(Expression left, Expression rest);

// The operand that the instruction at pc holds itself (the key of t.name
// or t[local], the number of x + 1), joined to the prefix that ends with
// it: `t[(x and nil) or k]`.
Expression withFoldedPrefix(FunctionFrame& frame, int32_t pc, Expression operand);

#endif
