#include "decoder/conditions.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "decoder/decode_error.h"
#include "decoder/opcodes.h"

namespace {

// The relation each comparison jumps on, and its negation.
struct Relation {
  const char* jumpsOn;
  const char* negated;
};

Relation relationOf(uint32_t opcode) {
  switch (opcode) {
    case op::JMPNE: return {"~=", "=="};
    case op::JMPEQ: return {"==", "~="};
    case op::JMPLT: return {"<", ">="};
    case op::JMPLE: return {"<=", ">"};
    case op::JMPGT: return {">", "<="};
    case op::JMPGE: return {">=", "<"};
    default: throw DecodeFailure("no comparison has this opcode");
  }
}

// True for the expressions the compiler writes as jumps where they are
// tested: comparisons, and/or, not.
bool jumpsItself(const Expression& x) {
  return isMadeOfJumps(x) || (x.is<OperatorExpr>() && x.as<OperatorExpr>().op == "not");
}

// True when the code of x begins with a PUSHNIL: its first operand is nil.
bool beginsWithNil(const Expression& x) {
  const Expression* e = &x;
  while (e->is<OperatorExpr>() && !e->as<OperatorExpr>().operands.empty())
    e = &e->as<OperatorExpr>().operands.back();  // stored last first
  return isNil(*e);
}

// True for an and/or whose last operand is nil, or its not: where it is
// tested, the compiler pushes that nil after the jumps before it and
// tests it.
bool endsWithNilOperand(const Expression& x) {
  if (!x.is<OperatorExpr>()) return false;
  const OperatorExpr& e = x.as<OperatorExpr>();
  if (e.op == "not" && e.operands.size() == 1) return endsWithNilOperand(e.operands[0]);
  return (e.op == "and" || e.op == "or") && e.operands.size() == 2 && isNil(e.operands[0]);
}

bool isOneAndNil(const Expression& x) {
  if (!x.is<OperatorExpr>()) return false;
  const OperatorExpr& e = x.as<OperatorExpr>();
  return e.op == "and" && e.operands.size() == 2 && isNil(e.operands[0]) && e.operands[1].is<IntegerExpr>();
}

class Builder {
 public:
  Builder(const ConditionTree& tree, std::vector<TestOperands> tests, bool isValue,
          const std::vector<bool>& givesNilOrOne, std::optional<Expression> plainLast)
      : tree_(tree),
        tests_(std::move(tests)),
        isValue_(isValue),
        givesNilOrOne_(givesNilOrOne),
        plainLast_(std::move(plainLast)) {}

  Expression build(uint32_t node) {
    const ConditionNode& n = tree_.nodes[node];
    if (n.kind == ConditionNode::kNot) {
      // The NOT of a negated part that ends the value is an instruction
      // after the last operand, read with it as `not x`: one for each
      // negated part around it.
      if (endsInPlainLast(n.left)) {
        ++unwrapLast_;
        Expression part = build(n.left);
        --unwrapLast_;
        return unaryExpr("not", std::move(part));
      }
      uint32_t saved = endOfNot_;
      endOfNot_ = lastTestOf(n.left);
      Expression part = build(n.left);
      endOfNot_ = saved;
      return unaryExpr("not", std::move(part));
    }
    if (n.kind != ConditionNode::kTest) {
      Expression left = build(n.left);
      Expression right = build(n.right);
      return binaryExpr(n.kind == ConditionNode::kAnd ? "and" : "or", std::move(left),
                        std::move(right));
    }
    if (n.test >= tests_.size()) {
      if (!plainLast_) throw DecodeFailure("the value has no last operand");
      Expression last = std::move(*plainLast_);
      for (int i = 0; i < unwrapLast_; ++i) last = withoutNot(std::move(last));
      return last;
    }
    bool nilOrOne = n.test < givesNilOrOne_.size() && givesNilOrOne_[n.test];
    bool last = n.test + 1 == tests_.size() && !plainLast_;
    Expression x = test(tests_[n.test], n.readsAsWritten, nilOrOne, last, n.test == endOfNot_);
    switch (n.constant) {
      case ConditionNode::kOrOne: return binaryExpr("or", std::move(x), IntegerExpr{1});
      case ConditionNode::kAndNil: return binaryExpr("and", std::move(x), NameExpr{"nil"});
      case ConditionNode::kNoConstant: break;
    }
    return x;
  }

 private:
  // readsAsWritten: the test is true where its jump is taken. last: no
  // operand of the value follows it. endsNot: it ends a part `not (...)`,
  // whose NOT comes before its jump.
  Expression test(TestOperands& t, bool readsAsWritten, bool nilOrOne, bool last, bool endsNot) {
    switch (t.opcode) {
      case op::JMP:  // a nil operand, which the compiler tests with a JMP
        if (!t.operands.empty()) return std::move(t.operands[0]);  // `1 and nil`
        return NameExpr{"nil"};
      case op::JMPONT: case op::JMPONF:
        return std::move(t.operands[0]);
      case op::JMPT: case op::JMPF: {
        bool trueWhereNotNil = (t.opcode == op::JMPT) == readsAsWritten;
        Expression& x = t.operands[0];
        // Only `not nil` tests nil with JMPT or JMPF: the compiler turns
        // its NOT into the jump; nil == nil would push nil twice.
        if (isNil(x) && !trueWhereNotNil) return unaryExpr("not", std::move(x));
        // x == nil would compile to NOT x: the negated test reads not (x ~= nil).
        // So must the test of a comparison, a not or an and/or, which as
        // bare operands would join their jumps to this one.
        // (A plain operand that another one follows reads not x, whose
        // NOT the compiler turns into the jump as well.)
        bool tested = nilOrOne || jumpsItself(x);
        // There a plain operand read `not x` would keep its own NOT before
        // that one: the compiler folds only the last NOT into the jump.
        if (isValue_ && endsNot && !trueWhereNotNil && !jumpsItself(x))
          return unaryExpr("not", binaryExpr("~=", std::move(x), NameExpr{"nil"}));
        if (isValue_ && tested && trueWhereNotNil)
          return binaryExpr("~=", std::move(x), NameExpr{"nil"});
        if (isValue_ && tested && !last && !jumpsItself(x)) return unaryExpr("not", std::move(x));
        if (isValue_ && tested)
          return unaryExpr("not", binaryExpr("~=", std::move(x), NameExpr{"nil"}));
        // The compiler drops the test of a bare integer, which is never
        // nil: the pushed one was written k ~= nil.
        if (isValue_ && trueWhereNotNil && x.is<IntegerExpr>())
          return binaryExpr("~=", std::move(x), NameExpr{"nil"});
        if (isValue_)
          return trueWhereNotNil ? std::move(x) : Expression(unaryExpr("not", std::move(x)));
        // `1 and nil` is a nil after a label, where nil == x would push
        // its own nil before it, next to the nil before the label.
        if (isOneAndNil(x) && !trueWhereNotNil) return unaryExpr("not", std::move(x));
        // So is the nil that ends an and/or, where nil == x would leave
        // only one of the two nils: `not (a and nil or nil)`.
        if (endsWithNilOperand(x) && !trueWhereNotNil) return unaryExpr("not", std::move(x));
        // A nil before x would join the PUSHNIL x begins with: x ~= nil
        // compiles to the test itself, and x == nil to its NOT.
        if (beginsWithNil(x))
          return binaryExpr(trueWhereNotNil ? "~=" : "==", std::move(x), NameExpr{"nil"});
        return binaryExpr(trueWhereNotNil ? "~=" : "==", NameExpr{"nil"}, std::move(x));
      }
      default: {
        Relation r = relationOf(t.opcode);
        return OperatorExpr{readsAsWritten ? r.jumpsOn : r.negated, std::move(t.operands)};
      }
    }
  }

  uint32_t lastTestOf(uint32_t node) const {
    for (;;) {
      const ConditionNode& n = tree_.nodes[node];
      if (n.kind == ConditionNode::kTest) return n.test;
      node = n.kind == ConditionNode::kNot ? n.left : n.right;
    }
  }

  bool endsInPlainLast(uint32_t node) const { return lastTestOf(node) >= tests_.size(); }

  const ConditionTree& tree_;
  std::vector<TestOperands> tests_;
  bool isValue_;
  const std::vector<bool>& givesNilOrOne_;
  std::optional<Expression> plainLast_;
  int unwrapLast_ = 0;  // the negated parts around the last operand
  uint32_t endOfNot_ = UINT32_MAX;  // the last test of the innermost `not (...)`
};

}  // namespace

bool isMadeOfJumps(const Expression& e) {
  if (!e.is<OperatorExpr>() || e.as<OperatorExpr>().operands.size() != 2) return false;
  const std::string& op = e.as<OperatorExpr>().op;
  return op == "==" || op == "~=" || op == "<" || op == "<=" || op == ">" || op == ">=" ||
         op == "and" || op == "or";
}

Expression conditionExpression(const ConditionTree& tree, std::vector<TestOperands> tests,
                               bool isValue, const std::vector<bool>& givesNilOrOne,
                               std::optional<Expression> plainLast) {
  if (tree.nodes.empty()) throw DecodeFailure("the condition has no test");
  Builder builder(tree, std::move(tests), isValue, givesNilOrOne, std::move(plainLast));
  return builder.build(static_cast<uint32_t>(tree.nodes.size() - 1));
}

Expression valuePrefixCondition(const ConditionTree& tree, std::vector<TestOperands> tests,
                                const std::vector<bool>& givesNilOrOne,
                                const std::vector<bool>& testsOneNil) {
  auto nilReadTrue = [&](const ConditionNode& n) {
    if (n.kind != ConditionNode::kTest || n.test >= tests.size() || !testsOneNil[n.test]) return false;
    const TestOperands& t = tests[n.test];
    return (t.opcode == op::JMPT || t.opcode == op::JMPF) && (t.opcode == op::JMPT) == n.readsAsWritten;
  };
  if (std::none_of(tree.nodes.begin(), tree.nodes.end(), nilReadTrue))
    return conditionExpression(tree, std::move(tests), true, givesNilOrOne, std::nullopt);
  // The JMP of a nil reads only as that nil: `not nil` is a PUSHNIL and a
  // JMPF, and `nil or` leaves no code at all. So the whole is no negation;
  // but the last test, which jumps where it falls through to, reads either
  // way: `(nil and x or not nil or 1) and rest`.
  bool nilJmp = std::any_of(tests.begin(), tests.end(),
                            [](const TestOperands& t) { return t.opcode == op::JMP; });
  // `not (tree)`, which joinValuePrefix writes as `tree or 1 and rest`.
  auto negation = [&](const ConditionTree& t) {
    return unaryExpr("not", conditionExpression(t, std::move(tests), true, givesNilOrOne, std::nullopt));
  };
  ConditionTree flipped = tree;
  for (ConditionNode& n : flipped.nodes)
    if (nilReadTrue(n) && n.test + 1 == tests.size()) n.readsAsWritten = !n.readsAsWritten;
  bool flippedReadsTrue = std::any_of(flipped.nodes.begin(), flipped.nodes.end(), nilReadTrue);
  if (nilJmp) {
    if (flippedReadsTrue) throw DecodeFailure("a nil of the value reads as true");
    return negation(flipped);
  }
  // The negation reads each test the other way, and so each nil: where
  // one then reads as true, only the last test is free to turn, `(not nil
  // or a) and not nil`, whose last JMPF goes to rest as well.
  std::optional<ConditionTree> negated = negatedTree(tree);
  if (negated && std::none_of(negated->nodes.begin(), negated->nodes.end(), nilReadTrue)) return negation(*negated);
  if (!flippedReadsTrue) return negation(flipped);
  if (negated) return negation(*negated);
  return conditionExpression(tree, std::move(tests), true, givesNilOrOne, std::nullopt);
}

Expression withoutNot(Expression negation) {
  if (negation.is<OperatorExpr>()) {
    OperatorExpr& e = negation.as<OperatorExpr>();
    if (e.op == "not" && e.operands.size() == 1) return std::move(e.operands[0]);
  }
  throw DecodeFailure("the negated value does not end in a not");
}

Expression joinValuePrefix(Expression left, Expression rest) {
  if (left.is<OperatorExpr>()) {
    OperatorExpr& e = left.as<OperatorExpr>();
    // The compiler drops the test of `nil or`: `not nil` stays as it is.
    if (e.op == "not" && e.operands.size() == 1 && !isNil(e.operands[0])) {
      Expression x = std::move(e.operands[0]);
      return binaryExpr("and", binaryExpr("or", std::move(x), IntegerExpr{1}), std::move(rest));
    }
  }
  return binaryExpr("or", binaryExpr("and", std::move(left), NameExpr{"nil"}), std::move(rest));
}

Expression withFoldedPrefix(FunctionFrame& frame, int32_t pc, Expression operand) {
  const FunctionFrame::ValuePrefix* inner = frame.innerPrefix();
  if (!inner || inner->pc != pc + 1 || inner->slot != frame.valueStack.size()) return operand;
  Expression left = std::move(frame.prefixes.back().left);
  frame.prefixes.pop_back();
  return joinValuePrefix(std::move(left), std::move(operand));
}
