/*
 * Turns the syntax tree into Lua text, appended to the buffer of a SourceWriter. Each public call
 * makes a short-lived Printer over that buffer and the writer's number cache, so successive calls
 * continue one text. The Printer walks the tree recursively: std::visit picks the print overload
 * for a node, and that overload prints its children through expression, operand or block, passing
 * the indentation depth along. Parentheses are not in the tree; they are worked out from the
 * binding powers of an operator and its operand. Nothing reaches a file until writeText is given
 * the finished text.
 */
#include "printer/source_writer.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "printer/literals.h"

namespace {

// How tightly an expression holds on to its neighbours, in the binding
// powers of Lua 4.0's parser: an operator takes the operand on its right
// from the operator before it when its left power exceeds that one's right
// power.
struct Binding {
  std::string_view op;
  int left;
  int right;
};

// Between * and ^, so - (a * b) needs its parentheses (6 <= 7) and - a ^ b does not (9 > 7).
constexpr int kUnaryPower = 7;
constexpr int kAtomPower = 10;  // above every operator: nothing splits it

// Equal powers make an operator group to the left, a left power above the right one makes it group
// to the right, as ^ and .. do.
constexpr Binding kBinaryBindings[] = {
    {"+", 5, 5},  {"-", 5, 5}, {"*", 6, 6},  {"/", 6, 6}, {"^", 9, 8},  {"..", 4, 3},  {"==", 2, 2},
    {"~=", 2, 2}, {"<", 2, 2}, {"<=", 2, 2}, {">", 2, 2}, {">=", 2, 2}, {"and", 1, 1}, {"or", 1, 1},
};

Binding binaryBinding(std::string_view op) {
  for (const Binding& binding : kBinaryBindings)
    if (binding.op == op) return binding;
  return {op, 0, 0};  // unknown, so wrapped wherever it is an operand
}

// signbit rather than < 0, so that -0, which is printed with its sign, counts as negative too.
bool isNegativeLiteral(const Expression& e) {
  if (const auto* integer = std::get_if<IntegerExpr>(&e.node)) return integer->value < 0;
  if (const auto* number = std::get_if<NumberExpr>(&e.node)) return std::signbit(number->value);
  return false;
}

// The number of operands decides before the operator's text does: "-" with one operand binds with
// 7, with two it takes 5 from the table. A negative literal is treated as unary, so -2 raised to a
// power comes out as (-2) ^ 2, since 9 > 7.
Binding bindingOf(const Expression& e) {
  if (const auto* o = std::get_if<OperatorExpr>(&e.node)) {
    if (o->operands.size() == 1) return {o->op, kAtomPower, kUnaryPower};
    if (o->operands.size() > 1) return binaryBinding(o->op);
  }
  // The lexer has no negative numbers: -2 is unary minus applied to 2.
  if (isNegativeLiteral(e)) return {"-", kAtomPower, kUnaryPower};
  return {"", kAtomPower, kAtomPower};
}

// "and" and "or" share a level, but a reader should not need to know
// that: an or inside an and is always wrapped. a and b or c reads the
// same either way and stays bare.
bool mixesLogic(std::string_view outer, std::string_view inner) {
  return outer == "and" && inner == "or";
}

// A left operand meets the operator with its right power, a right operand with its left power. For
// a - (b - c) the right side has 5 <= 5 and is wrapped; for (a - b) - c the left side has 5 > 5,
// which is false, and stays bare. With ^ it is the reverse: 9 <= 8 leaves a ^ b ^ c bare, and 9 >
// 8 wraps (a ^ b) ^ c.
bool needsParens(const Expression& operand, const Binding& outer, bool isLeft) {
  Binding inner = bindingOf(operand);
  if (mixesLogic(outer.op, inner.op)) return true;
  return isLeft ? outer.left > inner.right : inner.left <= outer.right;
}

// The expressions that can stand bare before a dot, a bracket or the arguments of a call; prefix()
// wraps the others.
bool isPrefix(const Expression& e) {
  return e.is<NameExpr>() || e.is<IndexExpr>() || e.is<CallExpr>();
}


// The two parts of a constructor, whatever node it came from.
struct TableParts {
  std::span<const Expression> items;
  std::span<const KeyValuePair> pairs;
  bool pairsFirst = false;
};

TableParts partsOf(const ListTableExpr& t) { return {t.items, {}, false}; }
TableParts partsOf(const KeyedTableExpr& t) { return {t.items, t.pairs, t.pairsFirst}; }
TableParts partsOf(const NewTableExpr& t) { return {{}, t.pairs, true}; }

// The table of a call f{...}, which is written as a constructor after the
// callee instead of inside parentheses.
std::optional<TableParts> calledTable(const CallExpr& call) {
  if (!call.method.empty() || call.args.size() != 1) return std::nullopt;
  if (!call.callee->is<NameExpr>() && !call.callee->is<IndexExpr>()) return std::nullopt;
  const Expression& arg = call.args.front();
  if (const auto* list = std::get_if<ListTableExpr>(&arg.node)) return partsOf(*list);
  if (const auto* keyed = std::get_if<KeyedTableExpr>(&arg.node)) return partsOf(*keyed);
  // The parts carry entries only, so a node with a prefix is left to the ordinary path, where its
  // prefix gets printed.
  if (const auto* fresh = std::get_if<NewTableExpr>(&arg.node); fresh && fresh->prefix.empty())
    return partsOf(*fresh);
  return std::nullopt;
}

// Holds references only, so making one per call costs nothing and the text and cache outlive it. A
// node type added to the tree needs a print overload here, or the visits do not compile.
class Printer {
 public:
  Printer(std::string& out, NumberTexts& numbers) : out_(out), numbers_(numbers) {}

  void block(const std::vector<Statement>& statements, int depth) {
    for (const Statement& s : statements) line(s, depth);
  }

  void line(const Statement& s, int depth) {
    statement(s, depth);
    out_ += '\n';
  }

  // Writes no line end; line() adds it, which lets a caller print a statement by itself.
  void statement(const Statement& statement, int depth) {
    std::visit([&](const auto& node) { print(node, depth); }, statement.node);
  }

  void expression(const Expression& expression, int depth) {
    std::visit([&](const auto& node) { print(node, depth); }, expression.node);
  }

  void indent(int depth) {
    // Two spaces a level. The test keeps a negative depth from becoming a huge count in the cast.
    if (depth > 0) out_.append(2 * static_cast<std::size_t>(depth), ' ');
  }

 private:
  // Writes the separator before each element but the first, so an empty range leaves no trace and
  // no separator trails.
  template <typename Range, typename Each>
  void join(const Range& range, std::string_view separator, Each each) {
    bool first = true;
    for (const auto& element : range) {
      if (!first) out_ += separator;
      first = false;
      each(element);
    }
  }

  void expressions(std::span<const Expression> list, int depth) {
    join(list, ", ", [&](const Expression& e) { expression(e, depth); });
  }

  void names(const std::vector<std::string>& list) {
    join(list, ", ", [&](const std::string& name) { out_ += name; });
  }

  void prefix(const Expression& e, int depth) {
    bool bare = isPrefix(e);
    if (!bare) out_ += '(';
    expression(e, depth);
    if (!bare) out_ += ')';
  }

  // The key of a constructor entry: the string x gives x = v, while the string end, being
  // reserved, gives ["end"] = v.
  void key(const Expression& k, int depth) {
    if (const auto* s = std::get_if<StringExpr>(&k.node); s && isLuaName(s->text)) {
      out_ += s->text;
      return;
    }
    out_ += '[';
    expression(k, depth);
    out_ += ']';
  }

  void pair(const KeyValuePair& p, int depth) {
    key(p.key, depth);
    out_ += " = ";
    expression(p.value, depth);
  }

  template <typename Item, typename Pair>
  void entries(const TableParts& t, std::string_view comma, std::string_view semicolon, Item item,
               Pair keyed) {
    // The semicolon stands between the two parts only when both have entries; otherwise the
    // constructor would start or end with a stray one.
    bool both = !t.items.empty() && !t.pairs.empty();
    if (t.pairsFirst) {
      join(t.pairs, comma, keyed);
      if (both) out_ += semicolon;
      join(t.items, comma, item);
    } else {
      join(t.items, comma, item);
      if (both) out_ += semicolon;
      join(t.pairs, comma, keyed);
    }
  }

  void wideTable(const TableParts& t, int depth) {
    out_ += '{';
    entries(
        t, ", ", "; ", [&](const Expression& e) { expression(e, depth); },
        [&](const KeyValuePair& p) {
          indent(depth);
          pair(p, depth);
        });
    out_ += '}';
  }

  // One entry to a line, a level deeper than the brace that closes them. Line breaks are written
  // after the opening and before the closing brace even without entries, so call() handles an
  // empty table itself.
  void tallTable(const TableParts& t, int depth) {
    out_ += "{\n";
    entries(
        t, ",\n", ";\n",
        [&](const Expression& e) {
          indent(depth + 1);
          expression(e, depth + 1);
        },
        [&](const KeyValuePair& p) {
          indent(depth + 1);
          pair(p, depth + 1);
        });
    out_ += '\n';
    indent(depth);
    out_ += '}';
  }

  // A call after the indentation that print(CallExpr) writes before it.
  void call(const CallExpr& c, int depth) {
    prefix(*c.callee, depth);
    // Returning early loses no method name or further argument, since calledTable accepts neither.
    if (std::optional<TableParts> table = calledTable(c)) {
      if (table->items.empty() && table->pairs.empty())
        out_ += "{}";
      else
        tallTable(*table, depth);
      return;
    }
    if (!c.method.empty()) {
      out_ += ':';
      out_ += c.method;
    }
    out_ += '(';
    expressions(c.args, depth);
    out_ += ')';
  }

  void operand(const Expression& e, const Binding& outer, bool isLeft, int depth) {
    bool wrap = needsParens(e, outer, isLeft);
    if (wrap) out_ += '(';
    expression(e, depth);
    if (wrap) out_ += ')';
  }

  // Ends a statement or function whose block closes with "end".
  void body(const std::vector<Statement>& statements, int depth) {
    block(statements, depth + 1);
    indent(depth);
    out_ += "end";
  }

  void print(const CallExpr& e, int depth) {
    // Indentation belongs to the call node itself, so print(CallStatement) adds none, and a tail
    // call uses call() directly to avoid a second one after "return ".
    indent(depth);
    call(e, depth);
  }

  // depth is that of the line the function starts in, so its end lines up with that line and its
  // statements go one level deeper.
  void print(const FunctionExpr& e, int depth) {
    out_ += "function(";
    names(e.params);
    if (e.isVararg) out_ += e.params.empty() ? "..." : ", ...";
    out_ += ")\n";
    body(e.body, depth);
  }

  void print(const NameExpr& e, int) { out_ += e.text; }
  void print(const IntegerExpr& e, int) {
    char digits[16];
    out_.append(digits, std::to_chars(digits, digits + sizeof digits, e.value).ptr);
  }
  void print(const ListTableExpr& e, int depth) { wideTable(partsOf(e), depth); }
  void print(const KeyedTableExpr& e, int depth) { wideTable(partsOf(e), depth); }
  void print(const NumberExpr& e, int) { numbers_.append(out_, e.value); }
  void print(const StringExpr& e, int) { appendQuoted(out_, e.text); }

  // Operands are stored last first, so they are written from the back.
  void print(const OperatorExpr& e, int depth) {
    const std::vector<Expression>& operands = e.operands;
    if (operands.empty()) return;
    if (operands.size() == 1) {
      out_ += e.op;
      out_ += ' ';  // keeps "- -x" from starting a comment
      // Judged as a right operand, so only kUnaryPower of this binding is compared.
      operand(operands.front(), {e.op, kAtomPower, kUnaryPower}, false, depth);
      return;
    }
    Binding outer = binaryBinding(e.op);
    // The test looks at i before it is lowered, so the loop covers the last index down to 1. For
    // operands stored as {c, b, a} it writes "a .. b .. " and leaves c, at index 0, to the call
    // after the loop, where it is judged as the right operand.
    for (std::size_t i = operands.size(); i-- > 1;) {
      operand(operands[i], outer, true, depth);
      out_ += ' ';
      out_ += e.op;
      out_ += ' ';
    }
    operand(operands.front(), outer, false, depth);
  }

  void print(const NewTableExpr& e, int depth) {
    out_ += e.prefix;
    tallTable(partsOf(e), depth);
  }

  // Chains such as a.b.c nest in the table part, so prefix() recurses to the innermost table first
  // and the text grows from left to right.
  void print(const IndexExpr& e, int depth) {
    prefix(*e.table, depth);
    if (const auto* s = std::get_if<StringExpr>(&e.key->node); s && isLuaName(s->text)) {
      out_ += '.';
      out_ += s->text;
      return;
    }
    out_ += '[';
    expression(*e.key, depth);
    out_ += ']';
  }

  void print(const AssignStatement& s, int depth) {
    indent(depth);
    expressions(s.targets, depth);
    out_ += " = ";
    expressions(s.values, depth);
  }

  void print(const CallStatement& s, int depth) { print(s.call, depth); }

  // Branches share one closing end. The first is written as "if" whatever isElse() says; a later
  // one becomes "else" or "elseif", so conditions are printed only where a "then" follows.
  void print(const IfStatement& s, int depth) {
    for (std::size_t i = 0; i < s.branches.size(); ++i) {
      const IfBranch& branch = s.branches[i];
      indent(depth);
      if (i > 0 && branch.isElse()) {
        out_ += "else\n";
      } else {
        out_ += i == 0 ? "if " : "elseif ";
        expression(branch.condition, depth);
        out_ += " then\n";
      }
      block(branch.body, depth + 1);
    }
    indent(depth);
    out_ += "end";
  }

  void print(const NumericForStatement& s, int depth) {
    indent(depth);
    out_ += "for ";
    out_ += s.name;
    out_ += " = ";
    expression(s.start, depth);
    out_ += " , ";
    expression(s.limit, depth);
    out_ += " , ";
    // The step is written in every loop, also where leaving it out would mean the same.
    expression(s.step, depth);
    out_ += " do\n";
    body(s.body, depth);
  }

  void print(const GenericForStatement& s, int depth) {
    indent(depth);
    out_ += "for ";
    out_ += s.keyName;
    out_ += " , ";
    out_ += s.valueName;
    out_ += " in ";
    expression(s.iterated, depth);
    out_ += " do\n";
    body(s.body, depth);
  }

  void print(const LocalStatement& s, int depth) {
    indent(depth);
    out_ += "local ";
    names(s.names);
    // Without values there is no equals sign either: "local a, b".
    if (s.values.empty()) return;
    out_ += " = ";
    expressions(s.values, depth);
  }

  void print(const ReturnStatement& s, int depth) {
    indent(depth);
    out_ += "return ";
    expressions(s.values, depth);
  }

  void print(const TailCallStatement& s, int depth) {
    indent(depth);
    out_ += "return ";
    call(s.call, depth);
  }

  void print(const WhileStatement& s, int depth) {
    indent(depth);
    out_ += "while ";
    expression(s.condition, depth);
    out_ += " do\n";
    body(s.body, depth);
  }

  void print(const RepeatStatement& s, int depth) {
    indent(depth);
    out_ += "repeat\n";
    // Uses block() rather than body(), because this block closes with until instead of end.
    block(s.body, depth + 1);
    indent(depth);
    out_ += "until ";
    expression(s.condition, depth);
  }

  void print(const BreakStatement&, int depth) {
    indent(depth);
    out_ += "break";
  }

  void print(const DoStatement& s, int depth) {
    indent(depth);
    out_ += "do\n";
    body(s.body, depth);
  }

  std::string& out_;
  NumberTexts& numbers_;
};

}  // namespace

// Appends to what earlier calls wrote; the order of the calls is the order of the text.
void SourceWriter::printBlock(const std::vector<Statement>& statements, int depth) {
  Printer(text_, numbers_).block(statements, depth);
}

void SourceWriter::printStatement(const Statement& statement, int depth) {
  Printer(text_, numbers_).statement(statement, depth);
}

void SourceWriter::printLine(const Statement& statement, int depth) {
  Printer(text_, numbers_).line(statement, depth);
}

void SourceWriter::printExpression(const Expression& expression, int depth) {
  Printer(text_, numbers_).expression(expression, depth);
}

void SourceWriter::writeIndent(int depth) { Printer(text_, numbers_).indent(depth); }

std::string renderText(const std::vector<Statement>& statements) {
  SourceWriter writer;
  writer.printBlock(statements, 0);
  return writer.takeText();
}

// True for an empty text as well. The stream may still hold the bytes in its buffer, so a caller
// who needs to know that they arrived must also check the flush or close.
bool writeText(std::FILE* out, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

// Renders everything before the first byte is written, so the stream sees a single write.
bool renderSource(const std::vector<Statement>& statements, std::FILE* out) {
  return writeText(out, renderText(statements));
}
