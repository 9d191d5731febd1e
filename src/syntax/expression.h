#ifndef UNCHUNK_SYNTAX_EXPRESSION_H
#define UNCHUNK_SYNTAX_EXPRESSION_H

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "syntax/boxed.h"

// The expression half of the syntax tree. Every node owns its children by
// value; nothing is shared and nothing points back to its parent.

struct Expression;
struct KeyValuePair;
struct Statement;

// callee(args), or callee:method(args) when method is not empty.
struct CallExpr {
  Boxed<Expression> callee;
  std::vector<Expression> args;
  std::string method;
};

// function(params[, ...]) body end
struct FunctionExpr {
  std::vector<Statement> body;
  std::vector<std::string> params;
  bool isVararg = false;

  // Defined in statement.h: the members need Statement complete.
  FunctionExpr();
  FunctionExpr(std::vector<Statement> body, std::vector<std::string> params,
               bool isVararg = false);
  FunctionExpr(const FunctionExpr& other);
  FunctionExpr(FunctionExpr&& other) noexcept;
  FunctionExpr& operator=(const FunctionExpr& other);
  FunctionExpr& operator=(FunctionExpr&& other) noexcept;
  ~FunctionExpr();
};

// Text printed as it stands: a variable name, "nil", an upvalue "%name".
struct NameExpr {
  std::string text;
};

struct IntegerExpr {
  int32_t value = 0;
};

// {a, b, c}
struct ListTableExpr {
  std::vector<Expression> items;
};

// {k = v, [e] = v}; with items as well it is a constructor with both parts,
// {1, 2; k = v}, or {k = v; 1, 2} when pairsFirst is set.
struct KeyedTableExpr {
  std::vector<KeyValuePair> pairs;
  std::vector<Expression> items;
  bool pairsFirst = true;
};

struct NumberExpr {
  float value = 0;
};

// An operator over its operands, stored last operand first: a - b is
// {"-", [b, a]}. One operand is a unary operator; an empty op with no
// operands is the condition of an else branch and prints as nothing.
struct OperatorExpr {
  std::string op;
  std::vector<Expression> operands;
};

// A string literal: the constant's bytes, unescaped.
struct StringExpr {
  std::string text;
};

// A constructor as CREATETABLE starts it; prefix is the text written
// before the brace (the call form name{...}), printed over several lines.
struct NewTableExpr {
  std::string prefix;
  int32_t size = 0;
  std::vector<KeyValuePair> pairs;
};

// table.key when key is a string that is a name, else table[key].
struct IndexExpr {
  Boxed<Expression> table;
  Boxed<Expression> key;
};

struct Expression {
  // The order of the alternatives is fixed: the kind of an expression is
  // its index here.
  using Node = std::variant<CallExpr, FunctionExpr, NameExpr, IntegerExpr, ListTableExpr,
                            KeyedTableExpr, NumberExpr, OperatorExpr, StringExpr,
                            NewTableExpr, IndexExpr>;
  enum Kind : std::size_t {
    kCall, kFunction, kName, kInteger, kListTable, kKeyedTable, kNumber, kOperator,
    kString, kNewTable, kIndex
  };

  Node node;

  // Defined below KeyValuePair, which the constructors need complete.
  Expression();
  template <typename T>
  Expression(T alternative);  // NOLINT: implicit on purpose

  std::size_t kind() const { return node.index(); }
  template <typename T>
  bool is() const { return std::holds_alternative<T>(node); }
  // Checked access: std::bad_variant_access when T is not held.
  template <typename T>
  T& as() { return std::get<T>(node); }
  template <typename T>
  const T& as() const { return std::get<T>(node); }
};

struct KeyValuePair {
  Expression key;
  Expression value;
};

inline Expression::Expression() : node(std::in_place_type<NameExpr>) {}
template <typename T>
inline Expression::Expression(T alternative) : node(std::move(alternative)) {}

// Operators built by moving their operands in: a braced list would copy
// them, and a chain of n operators would cost n squared.
inline OperatorExpr unaryExpr(std::string op, Expression operand) {
  OperatorExpr e{std::move(op), {}};
  e.operands.push_back(std::move(operand));
  return e;
}
inline OperatorExpr binaryExpr(std::string op, Expression left, Expression right) {
  OperatorExpr e{std::move(op), {}};
  e.operands.reserve(2);
  e.operands.push_back(std::move(right));
  e.operands.push_back(std::move(left));
  return e;
}

inline bool isNil(const Expression& e) { return e.is<NameExpr>() && e.as<NameExpr>().text == "nil"; }

// `1 and x`: the compiler drops the 1 and writes x alone, after a label,
// cut to one result.
inline OperatorExpr oneAnd(Expression x) { return binaryExpr("and", IntegerExpr{1}, std::move(x)); }

inline void swap(Expression& a, Expression& b) noexcept { a.node.swap(b.node); }

#endif
