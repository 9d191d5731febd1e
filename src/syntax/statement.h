#ifndef UNCHUNK_SYNTAX_STATEMENT_H
#define UNCHUNK_SYNTAX_STATEMENT_H

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "syntax/expression.h"

// The statement half of the syntax tree, and the slots of the simulated
// value stack. Include this header to use either half.

// targets = values; targets are names and index expressions.
struct AssignStatement {
  std::vector<Expression> targets;
  std::vector<Expression> values;
};

struct CallStatement {
  CallExpr call;
};

struct IfBranch {
  Expression condition = OperatorExpr{};  // an empty OperatorExpr: the else branch
  std::vector<Statement> body;

  bool isElse() const {
    return condition.is<OperatorExpr>() && condition.as<OperatorExpr>().op.empty() &&
           condition.as<OperatorExpr>().operands.empty();
  }
};

struct IfStatement {
  std::vector<IfBranch> branches;
};

struct NumericForStatement {
  std::string name;
  Expression start;
  Expression limit;
  Expression step;
  std::vector<Statement> body;
};

struct GenericForStatement {
  std::string keyName;
  std::string valueName;
  Expression iterated;
  std::vector<Statement> body;
};

// local names [= values]; no values declares them all nil.
struct LocalStatement {
  std::vector<std::string> names;
  std::vector<Expression> values;
};

struct ReturnStatement {
  std::vector<Expression> values;
};

// return call(...), the call made by TAILCALL.
struct TailCallStatement {
  CallExpr call;
};

struct WhileStatement {
  Expression condition;
  std::vector<Statement> body;
};

struct RepeatStatement {
  std::vector<Statement> body;
  Expression condition;
};

struct BreakStatement {};

// do body end: a block that ends the scope of its locals.
struct DoStatement {
  std::vector<Statement> body;
};

struct Statement {
  // The order of the alternatives is fixed: the kind of a statement is its
  // index here.
  using Node = std::variant<AssignStatement, CallStatement, IfStatement, NumericForStatement,
                            GenericForStatement, LocalStatement, ReturnStatement,
                            TailCallStatement, WhileStatement, RepeatStatement, BreakStatement,
                            DoStatement>;
  enum Kind : std::size_t {
    kAssign, kCall, kIf, kNumericFor, kGenericFor, kLocal, kReturn, kTailCall, kWhile,
    kRepeat, kBreak, kDo
  };

  Node node;

  Statement() : node(std::in_place_type<BreakStatement>) {}
  template <typename T>
  Statement(T alternative) : node(std::move(alternative)) {}  // NOLINT: implicit on purpose

  std::size_t kind() const { return node.index(); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(node); }
  template <typename T>
  T& as() { return std::get<T>(node); }
  template <typename T>
  const T& as() const { return std::get<T>(node); }
};

inline void swap(Statement& a, Statement& b) noexcept { a.node.swap(b.node); }

inline FunctionExpr::FunctionExpr() = default;
inline FunctionExpr::FunctionExpr(std::vector<Statement> body_, std::vector<std::string> params_,
                                  bool isVararg_)
    : body(std::move(body_)), params(std::move(params_)), isVararg(isVararg_) {}
inline FunctionExpr::FunctionExpr(const FunctionExpr& other) = default;
inline FunctionExpr::FunctionExpr(FunctionExpr&& other) noexcept = default;
inline FunctionExpr& FunctionExpr::operator=(const FunctionExpr& other) = default;
inline FunctionExpr& FunctionExpr::operator=(FunctionExpr&& other) noexcept = default;
inline FunctionExpr::~FunctionExpr() = default;

// One entry of the simulated value stack: a value, or a statement (held
// in a cell of its own, so that the slots of values stay small).
struct StackSlot {
  using Node = std::variant<Boxed<Statement>, Expression>;
  enum Kind : std::size_t { kStatement, kExpression };
  // What the decoder knows of the slot besides its value.
  enum Role : uint8_t {
    kValue,        // a value, or a declared local
    kExtraResult,  // the second or later result of the call below it
    kMethod,       // obj.name pushed by PUSHSELF; the receiver lies above
    kSpentTarget,  // table or key of an indexed store already made
  };

  Node node;
  Role role = kValue;
  uint32_t depth = 1;  // how deep the expression nests

  StackSlot() = default;
  StackSlot(Expression&& e) : node(std::in_place_type<Expression>, std::move(e)) {}  // NOLINT: implicit on purpose
  StackSlot(const Expression& e) : node(std::in_place_type<Expression>, e) {}  // NOLINT: implicit on purpose
  StackSlot(Statement s) : node(Boxed<Statement>(std::move(s))) {}  // NOLINT: implicit on purpose

  std::size_t kind() const { return node.index(); }
  bool holdsExpression() const { return node.index() == kExpression; }
  Expression& expression() { return std::get<Expression>(node); }
  const Expression& expression() const { return std::get<Expression>(node); }
};

#endif
