/*
 * Checks the exact Lua text, blanks and newlines included, that SourceWriter produces for syntax
 * trees built by hand. Short builder functions make the nodes; the table-driven tests pair a tree
 * with a depth and the expected text, and expectExpressions or expectStatements prints each pair
 * through a new writer and compares. One test renders a whole program through renderText, and the
 * last two hand renderSource a stdio stream to check the bytes that arrive and the result of a
 * failed write. Nodes own their children by value, so one built once can be copied into many
 * cases. Extra blanks before nested calls and table keys are part of the expected output.
 */
#include "printer/source_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

Expression name(std::string text) { return NameExpr{std::move(text)}; }
Expression integer(int32_t value) { return IntegerExpr{value}; }
Expression num(float value) { return NumberExpr{value}; }
Expression str(std::string text) { return StringExpr{std::move(text)}; }

// a op b, stored as the tree keeps operands: the last one first.
Expression bin(Expression a, std::string op, Expression b) {
  return OperatorExpr{std::move(op), {std::move(b), std::move(a)}};
}
// The single operand is what makes the operator unary: "-" with one operand is a negation, with
// two a subtraction.
Expression unary(std::string op, Expression a) {
  return OperatorExpr{std::move(op), {std::move(a)}};
}

// Returns the CallExpr itself, not an Expression, because TailCallStatement holds a bare CallExpr.
// An empty method means a plain call.
CallExpr callOf(Expression callee, std::vector<Expression> args, std::string method = "") {
  return CallExpr{std::move(callee), std::move(args), std::move(method)};
}
Expression call(Expression callee, std::vector<Expression> args = {}) {
  return callOf(std::move(callee), std::move(args));
}
Expression method(Expression object, std::string method, std::vector<Expression> args = {}) {
  return callOf(std::move(object), std::move(args), std::move(method));
}

Expression index(Expression table, Expression key) {
  return IndexExpr{std::move(table), std::move(key)};
}
Expression list(std::vector<Expression> items) { return ListTableExpr{std::move(items)}; }
// The order flag only shows when both parts are filled; with pairs or items alone the text is the
// same either way.
Expression keyed(std::vector<KeyValuePair> pairs, std::vector<Expression> items = {},
                 bool pairsFirst = true) {
  return KeyedTableExpr{std::move(pairs), std::move(items), pairsFirst};
}
// The size is read before pairs is moved from, since the elements of a braced initializer are
// evaluated from left to right.
Expression fresh(std::string prefix, std::vector<KeyValuePair> pairs) {
  return NewTableExpr{std::move(prefix), static_cast<int32_t>(pairs.size()), std::move(pairs)};
}

// Unwraps what bin or unary built. A tree of another kind throws std::bad_variant_access, so only
// operators can be passed.
OperatorExpr cond(Expression e) { return std::move(e.as<OperatorExpr>()); }

Statement assign(std::vector<Expression> targets, std::vector<Expression> values) {
  return AssignStatement{std::move(targets), std::move(values)};
}
// The expression must be a call, as made by call or method; as<CallExpr> throws for anything else.
Statement callStatement(Expression e) { return CallStatement{std::move(e.as<CallExpr>())}; }

// A new writer for each call keeps the text of one case out of the next, since a writer appends to
// what it already holds.
std::string expressionText(const Expression& e, int depth) {
  SourceWriter writer;
  writer.printExpression(e, depth);
  return writer.takeText();
}

// printStatement leaves out the newline after the statement, so expected texts end at the last
// visible character. The final "\n" comes from printLine and printBlock.
std::string statementText(const Statement& s, int depth) {
  SourceWriter writer;
  writer.printStatement(s, depth);
  return writer.takeText();
}

struct ExpressionCase {
  Expression tree;
  // The depth handed to the printer: the expected text must already contain the 2 * depth blanks
  // wherever the printer writes them.
  int depth;
  std::string text;
};

void expectExpressions(const std::vector<ExpressionCase>& cases) {
  // EXPECT_EQ does not stop the loop, so the cases after a mismatch still run. A failure is
  // reported at this line, not at the row of the table, and the two texts tell which case it was.
  for (const ExpressionCase& c : cases) EXPECT_EQ(expressionText(c.tree, c.depth), c.text);
}

struct StatementCase {
  Statement tree;
  int depth;
  std::string text;
};

void expectStatements(const std::vector<StatementCase>& cases) {
  for (const StatementCase& c : cases) EXPECT_EQ(statementText(c.tree, c.depth), c.text);
}

// Covers how the pieces combine, depth above all. In the for body, at depth 1, a call used as a
// value writes its own two blanks, so "x = " is followed by "  f(" and then "  g(i)". The keyed
// table inside the function does the same before each key, while cfg at depth 0 gets none. The
// numbers check the float format: 1234567 is below 2^24, so a float holds it exactly and it prints
// in full, while 1e10f prints as 1e+10.
TEST(SourceWriter, RendersWholeProgram) {
  // Built from the nodes themselves, operands stored last first as the
  // decoder leaves them.
  std::vector<Statement> program = {
      LocalStatement{{"count"}, {IntegerExpr{10}}},
      AssignStatement{
          {NameExpr{"total"}},
          {OperatorExpr{"+",
                        {IntegerExpr{1}, OperatorExpr{"*", {IntegerExpr{2}, NameExpr{"count"}}}}}}},
      IfStatement{{
          {OperatorExpr{">", {IntegerExpr{0}, NameExpr{"total"}}},
           {CallStatement{CallExpr{NameExpr{"print"}, {StringExpr{"ok"}, NameExpr{"total"}}, ""}}}},
          {OperatorExpr{},
           {AssignStatement{{NameExpr{"total"}}, {OperatorExpr{"-", {NameExpr{"total"}}}}}}},
      }},
      NumericForStatement{
          "i",
          IntegerExpr{1},
          NameExpr{"count"},
          IntegerExpr{1},
          {AssignStatement{
              {NameExpr{"x"}},
              {CallExpr{NameExpr{"f"}, {CallExpr{NameExpr{"g"}, {NameExpr{"i"}}, ""}}, ""}}}}},
      LocalStatement{{"cfg"},
                     {KeyedTableExpr{{{StringExpr{"name"}, StringExpr{"main"}},
                                      {StringExpr{"ratio"}, NumberExpr{0.5f}}},
                                     {},
                                     true}}},
      AssignStatement{
          {NameExpr{"handler"}},
          {FunctionExpr{
              {LocalStatement{
                   {"msg"}, {OperatorExpr{"..", {StringExpr{"!"}, NameExpr{"b"}, NameExpr{"a"}}}}},
               LocalStatement{{"opts"},
                              {KeyedTableExpr{{{StringExpr{"big"}, NumberExpr{1e10f}},
                                               {StringExpr{"n"}, IntegerExpr{-1}}},
                                              {},
                                              true}}},
               TailCallStatement{CallExpr{NameExpr{"print"}, {NameExpr{"msg"}}, ""}}},
              {"a", "b"},
              false}}},
      AssignStatement{{NameExpr{"w"}},
                      {NewTableExpr{"Frame",
                                    2,
                                    {{StringExpr{"name"}, StringExpr{"main"}},
                                     {StringExpr{"size"}, NumberExpr{1234567}}}}}},
      GenericForStatement{
          "k",
          "v",
          NameExpr{"cfg"},
          {CallStatement{CallExpr{NameExpr{"print"}, {NameExpr{"k"}, NameExpr{"v"}}, ""}}}},
      AssignStatement{{NameExpr{"blank"}}, {NewTableExpr{}}},
      ReturnStatement{{ListTableExpr{{IntegerExpr{1}, NumberExpr{100000}, StringExpr{"x"}}}}},
  };

  EXPECT_EQ(renderText(program),
            "local count = 10\n"
            "total = count * 2 + 1\n"
            "if total > 0 then\n"
            "  print(\"ok\", total)\n"
            "else\n"
            "  total = - total\n"
            "end\n"
            "for i = 1 , count , 1 do\n"
            "  x =   f(  g(i))\n"
            "end\n"
            "local cfg = {name = \"main\", ratio = 0.5}\n"
            "handler = function(a, b)\n"
            "  local msg = a .. b .. \"!\"\n"
            "  local opts = {  big = 1e+10,   n = -1}\n"
            "  return print(msg)\n"
            "end\n"
            "w = Frame{\n"
            "  name = \"main\",\n"
            "  size = 1234567\n"
            "}\n"
            "for k , v in cfg do\n"
            "  print(k, v)\n"
            "end\n"
            "blank = {\n"
            "\n"
            "}\n"
            "return {1, 100000, \"x\"}\n");
}

// Operands are stored last first, so {c, b, a} is a .. b .. c. Concatenation and ^ group to the
// right: a nested right operand stays bare and a nested left one is wrapped, the reverse of - and
// /. A nested concatenation in the middle of a chain is wrapped too, or its operands would join
// the chain. A negative literal counts as a unary minus to the left of ^, so -2 squared is (-2) ^
// 2, but 2 ^ -3 needs nothing. The blank in "- -1" matters: "--1" would start a Lua comment.
TEST(SourceWriter, WrapsOperandsOnlyWhereTheParseWouldDiffer) {
  // The cases copy these nodes; the builders take their arguments by value, so moving inside them
  // leaves these originals intact.
  Expression a = name("a"), b = name("b"), c = name("c"), x = name("x");
  expectExpressions({
      {bin(bin(a, "+", b), "*", c), 0, "(a + b) * c"},
      {bin(a, "+", bin(b, "*", c)), 0, "a + b * c"},
      {bin(a, "-", bin(b, "-", c)), 0, "a - (b - c)"},
      {bin(bin(a, "+", b), "+", c), 0, "a + b + c"},
      {bin(bin(a, "/", b), "/", c), 0, "a / b / c"},
      {OperatorExpr{"..", {c, b, a}}, 0, "a .. b .. c"},
      {OperatorExpr{"..", {c, bin(x, "..", b), a}}, 0, "a .. (x .. b) .. c"},
      {bin(a, "..", bin(b, "..", c)), 0, "a .. b .. c"},
      {bin(bin(a, "..", b), "..", c), 0, "(a .. b) .. c"},
      {bin(bin(a, "+", b), "..", c), 0, "a + b .. c"},
      {bin(bin(a, "..", b), "+", c), 0, "(a .. b) + c"},
      {bin(integer(2), "^", bin(integer(3), "^", integer(4))), 0, "2 ^ 3 ^ 4"},
      {bin(bin(integer(2), "^", integer(3)), "^", integer(4)), 0, "(2 ^ 3) ^ 4"},
      {bin(unary("-", x), "^", integer(2)), 0, "(- x) ^ 2"},
      {unary("-", bin(x, "^", integer(2))), 0, "- x ^ 2"},
      {bin(integer(-2), "^", integer(2)), 0, "(-2) ^ 2"},
      {bin(num(-0.5f), "^", num(0.5f)), 0, "(-0.5) ^ 0.5"},
      {bin(integer(2), "^", integer(-3)), 0, "2 ^ -3"},
      {bin(unary("-", a), "*", b), 0, "- a * b"},
      {bin(a, "*", unary("-", b)), 0, "a * - b"},
      {unary("-", bin(a, "+", b)), 0, "- (a + b)"},
      {unary("-", integer(-1)), 0, "- -1"},
      {unary("not", unary("not", a)), 0, "not not a"},
      {unary("not", bin(a, "==", b)), 0, "not (a == b)"},
      {bin(bin(a, "==", b), "==", c), 0, "a == b == c"},
      {bin(a, "==", bin(b, "==", c)), 0, "a == (b == c)"},
      {bin(bin(a, "+", integer(1)), "<", b), 0, "a + 1 < b"},
      {bin(bin(a, "or", b), "and", c), 0, "(a or b) and c"},
      {bin(bin(a, "and", b), "or", c), 0, "a and b or c"},
      {bin(a, "or", bin(b, "and", c)), 0, "a or (b and c)"},
      {bin(bin(a, "and", b), "and", c), 0, "a and b and c"},
      {bin(a, "and", bin(b, "and", c)), 0, "a and (b and c)"},
      {bin(bin(a, "<", b), "and", unary("not", c)), 0, "a < b and not c"},
      {bin(call(name("f"), {x}), "+", integer(1)), 1, "  f(x) + 1"},
      {OperatorExpr{}, 0, ""},
  });
}

// A string key is written bare only if it is an identifier and not a reserved word: "a b" fails
// the first test, "end" and "nil" the second. A NameExpr key is a variable and keeps its brackets,
// since t[k] and t.k read different fields. Before a dot or bracket, a constructor or string
// literal is wrapped because Lua's grammar does not accept it there, while a call or another index
// stands bare.
TEST(SourceWriter, WritesKeysAsNamesOnlyWhenTheyAreNames) {
  Expression t = name("t");
  expectExpressions({
      {index(t, str("k")), 0, "t.k"},
      {index(t, str("end")), 0, "t[\"end\"]"},
      {index(t, str("a b")), 0, "t[\"a b\"]"},
      {index(t, integer(1)), 0, "t[1]"},
      {index(t, name("k")), 0, "t[k]"},
      {index(t, bin(name("i"), "+", integer(1))), 0, "t[i + 1]"},
      {index(index(t, str("a")), str("b")), 0, "t.a.b"},
      {index(call(name("f")), str("x")), 0, "f().x"},
      {index(list({}), str("x")), 0, "({}).x"},
      {index(str("s"), integer(1)), 0, "(\"s\")[1]"},
      {keyed({{integer(1), str("a")}, {str("k k"), integer(3)}, {name("x"), integer(4)}}), 0,
       "{[1] = \"a\", [\"k k\"] = 3, [x] = 4}"},
      {fresh("", {{str("nil"), integer(1)}, {str("ok"), integer(2)}}), 0,
       "{\n  [\"nil\"] = 1,\n  ok = 2\n}"},
  });
}

// List and keyed tables stay on one line, and nested ones get the same depth. At depth 1 each pair
// still starts with two blanks, which after ", " makes three. A NewTableExpr puts its pairs one
// level deeper and its closing brace at the given depth: at depth 1, four blanks and two. The
// newline before that brace is written even without pairs, hence the empty line.
TEST(SourceWriter, LaysOutConstructors) {
  Expression one = integer(1), two = integer(2);
  KeyValuePair x1 = {str("x"), one}, y2 = {str("y"), two};
  expectExpressions({
      {list({}), 0, "{}"},
      {list({one, two}), 1, "{1, 2}"},
      {list({list({one}), keyed({x1})}), 1, "{{1}, {  x = 1}}"},
      {keyed({}), 0, "{}"},
      {keyed({x1, y2}), 1, "{  x = 1,   y = 2}"},
      {keyed({}, {one, two}), 0, "{1, 2}"},
      {keyed({x1}, {one, two}, false), 0, "{1, 2; x = 1}"},
      {keyed({x1}, {one, two}, true), 0, "{x = 1; 1, 2}"},
      {fresh("", {}), 0, "{\n\n}"},
      {fresh("", {}), 1, "{\n\n  }"},
      {fresh("Frame", {x1, y2}), 1, "Frame{\n    x = 1,\n    y = 2\n  }"},
      {fresh("T", {{str("inner"), fresh("", {x1})}}), 0, "T{\n  inner = {\n    x = 1\n  }\n}"},
  });
}

// A lone table argument drops the parentheses when the callee is a name or an index, and a filled
// one is then spread over several lines. The parentheses stay for a method call, for a callee that
// is itself a call, for a second argument, and for a table with a prefix, where f(Frame{...})
// passes the result of another call. A function or string as callee or receiver is wrapped.
TEST(SourceWriter, WritesCalls) {
  Expression f = name("f"), a = name("a");
  Expression one = integer(1), two = integer(2);
  KeyValuePair x1 = {str("x"), one};
  expectExpressions({
      {call(f), 0, "f()"},
      {call(f, {one, str("s")}), 0, "f(1, \"s\")"},
      {call(f, {call(name("g"), {name("i")})}), 1, "  f(  g(i))"},
      {method(method(a, "b"), "c"), 0, "a:b():c()"},
      {method(str("s"), "len"), 0, "(\"s\"):len()"},
      {call(FunctionExpr{}), 0, "(function()\nend)()"},
      {call(call(f), {one}), 0, "f()(1)"},
      {call(f, {list({})}), 0, "f{}"},
      {call(f, {keyed({})}), 0, "f{}"},
      {call(f, {list({one, two})}), 0, "f{\n  1,\n  2\n}"},
      {call(index(name("t"), str("f")), {keyed({x1})}), 0, "t.f{\n  x = 1\n}"},
      {call(f, {keyed({x1}, {one, two}, false)}), 0, "f{\n  1,\n  2;\n  x = 1\n}"},
      {call(f, {keyed({x1}, {one, two}, true)}), 0, "f{\n  x = 1;\n  1,\n  2\n}"},
      {call(f, {fresh("", {x1})}), 1, "  f{\n    x = 1\n  }"},
      {call(f, {fresh("Frame", {x1})}), 0, "f(Frame{\n  x = 1\n})"},
      {call(f, {list({}), one}), 0, "f({}, 1)"},
      {method(a, "m", {keyed({x1})}), 0, "a:m({x = 1})"},
      {call(call(f), {list({one})}), 0, "f()({1})"},
  });
}

// The header is written where the line already stands, without indentation, so it can follow "g =
// ". The body goes one level deeper and "end" returns to the given depth: four and two blanks at
// depth 1. The dots need a comma only after a named parameter.
TEST(SourceWriter, WritesFunctions) {
  Statement ret = ReturnStatement{{name("a")}};
  expectExpressions({
      {FunctionExpr{}, 0, "function()\nend"},
      {FunctionExpr{{}, {"a"}, true}, 0, "function(a, ...)\nend"},
      {FunctionExpr{{}, {}, true}, 0, "function(...)\nend"},
      {FunctionExpr{{ret}, {"a", "b"}, false}, 1, "function(a, b)\n    return a\n  end"},
      {FunctionExpr{{assign({name("g")}, {FunctionExpr{{ret}, {"a"}, false}})}, {}, false}, 0,
       "function()\n  g = function(a)\n    return a\n  end\nend"},
  });
}

// A return without values keeps the blank after the keyword. The call of a call statement or tail
// call gets no blanks beyond the statement's own, but a call among its arguments does, as in
// "return f(  g())". In a tail call the lone table is laid out as in any other call.
TEST(SourceWriter, WritesStatements) {
  Expression a = name("a"), b = name("b"), x1 = integer(1);
  expectStatements({
      {callStatement(call(name("f"))), 0, "f()"},
      {callStatement(call(name("f"))), 1, "  f()"},
      {callStatement(call(name("f"))), 2, "    f()"},
      {assign({a, index(name("t"), str("x"))}, {x1, call(name("g"))}), 1, "  a, t.x = 1,   g()"},
      {LocalStatement{{"a", "b"}, {}}, 0, "local a, b"},
      {LocalStatement{{"a"}, {b}}, 1, "  local a = b"},
      {ReturnStatement{}, 0, "return "},
      {ReturnStatement{{a, b}}, 1, "  return a, b"},
      {TailCallStatement{callOf(name("f"), {call(name("g"))})}, 1, "  return f(  g())"},
      {TailCallStatement{callOf(a, {}, "m")}, 0, "return a:m()"},
      {TailCallStatement{callOf(name("f"), {keyed({{str("x"), x1}})})}, 1,
       "  return f{\n    x = 1\n  }"},
      {BreakStatement{}, 2, "    break"},
      {DoStatement{{BreakStatement{}}}, 1, "  do\n    break\n  end"},
      {WhileStatement{cond(bin(a, "<", b)), {}}, 0, "while a < b do\nend"},
      {WhileStatement{cond(unary("not", unary("not", a))), {BreakStatement{}}}, 1,
       "  while not not a do\n    break\n  end"},
      {RepeatStatement{{assign({a}, {x1})}, cond(bin(a, "==", b))}, 1,
       "  repeat\n    a = 1\n  until a == b"},
      {NumericForStatement{"i", integer(10), x1, integer(-1), {callStatement(call(name("f")))}}, 1,
       "  for i = 10 , 1 , -1 do\n    f()\n  end"},
      {GenericForStatement{"k", "v", call(name("pairs"), {a}), {}}, 0,
       "for k , v in pairs(a) do\nend"},
  });
}

// The first branch prints as if, later ones as elseif, and an empty OperatorExpr as else. An if
// that is the only statement of an else body stays nested and keeps its own end; it is not folded
// into an elseif. Its break stands at depth 3, six blanks, when the outer if is at depth 1.
TEST(SourceWriter, WritesIfChains) {
  OperatorExpr a = cond(bin(name("a"), "==", integer(1)));
  OperatorExpr b = cond(unary("not", name("b")));
  Statement inner = IfStatement{{{b, {BreakStatement{}}}}};
  expectStatements({
      {IfStatement{{{a, {}}}}, 0, "if a == 1 then\nend"},
      {IfStatement{{{a, {}}, {b, {}}, {OperatorExpr{}, {}}}}, 0,
       "if a == 1 then\nelseif not b then\nelse\nend"},
      {IfStatement{{{a, {inner}}, {OperatorExpr{}, {inner}}}}, 1,
       "  if a == 1 then\n"
       "    if not b then\n"
       "      break\n"
       "    end\n"
       "  else\n"
       "    if not b then\n"
       "      break\n"
       "    end\n"
       "  end"},
  });
}

// The last statement of a block gets its newline too, so blocks can be written one after another
// without a separator.
TEST(SourceWriter, IndentsBlocksByDepth) {
  std::vector<Statement> two = {BreakStatement{}, ReturnStatement{}};
  const std::pair<int, std::string> cases[] = {
      {0, "break\nreturn \n"},
      {1, "  break\n  return \n"},
      {2, "    break\n    return \n"},
  };
  for (const auto& [depth, text] : cases) {
    SourceWriter writer;
    writer.printBlock(two, depth);
    EXPECT_EQ(writer.text(), text);
  }
  // One writer is kept across these calls to show that an empty block and depth 0 add nothing, and
  // that depth 3 then adds exactly 6 blanks.
  SourceWriter writer;
  writer.printBlock({}, 3);
  writer.writeIndent(0);
  EXPECT_EQ(writer.text(), "");
  writer.writeIndent(3);
  EXPECT_EQ(writer.text(), "      ");
  EXPECT_EQ(renderText({}), "");
}

std::string readAll(std::FILE* file) {
  // Goes back to the start, and also allows the change from writing to reading: stdio requires a
  // flush or a repositioning between the two on the same stream.
  std::rewind(file);
  std::string text;
  char buffer[256];
  std::size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
  return text;
}

// The percent signs would be altered if the text were used as a printf format. The explicit length
// 2 keeps the zero byte in the string, which a plain C string would end at; the writer spells it
// \000.
TEST(RenderSource, WritesTheTextByteForByte) {
  std::vector<Statement> program = {
      callStatement(call(name("print"), {str("%s%d\n"), str(std::string("\0%", 2))})),
      ReturnStatement{{num(0.5f)}},
  };
  std::FILE* file = std::tmpfile();
  // Ends the test here if no temporary file could be made, before the null pointer reaches
  // renderSource.
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(renderSource(program, file));
  // Still open: renderSource leaves closing to its caller.
  EXPECT_EQ(readAll(file), "print(\"%s%d\\n\", \"\\000%\")\nreturn 0.5\n");
  std::fclose(file);
}

TEST(RenderSource, ReportsAFailedWrite) {
  // A stream opened for reading rejects the write at once. That matters because renderSource does
  // not flush: a failure that shows only when the buffer is emptied could come after it has
  // returned.
  std::FILE* file = std::fopen("/dev/null", "r");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(renderSource({BreakStatement{}}, file));
  std::fclose(file);
}

}  // namespace
