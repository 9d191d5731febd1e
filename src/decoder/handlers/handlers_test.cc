// Instruction streams, as the compiler writes them and as it never does,
// and the text the decoder makes of them.

#include <gtest/gtest.h>

#include "support/chunk_builder.h"
#include "support/decode_text.h"

namespace {

// One instruction stream and the whole text expected of it. The operands of instructions such as
// GETGLOBAL and PUSHSTRING are indexes into strings, so the order of that list matters; what is
// printed when the texts differ.
struct Case {
  const char* what;
  const char* code;
  std::vector<std::string> strings;
  std::string expected;
};

// A case that fails does not keep the later ones from running. The number constants are shared by
// all cases of a call; left out, the table is empty, which the PUSHNUM case below needs for its
// "table of 0".
void expectTexts(const std::vector<Case>& cases, std::vector<float> numbers = {}) {
  for (const Case& c : cases)
    EXPECT_EQ(decodeText(prototype(c.code, c.strings, numbers)), c.expected) << c.what;
}

TEST(Handlers, StraightLineCode) {
  // Stores pop from the top, so targets come last first: in the PUSHINT case SETGLOBAL 0 gives a
  // the 33554432, then b gets -33554431, and the text lists b before a. In the assignment to
  // fields, SETTABLE 4 1 pops just the value 2 and leaves its table and key; SETTABLE 5 5 then
  // pops the value 1 and both pairs of table and key. A nil that only fills up the names is not
  // written, but the nils of PUSHNIL 3 and POP 2 are, since they go beyond the one name.
  expectTexts({
      {"calls and a tail call",
       "GETGLOBAL 0; PUSHSTRING 1; GETGLOBAL 2; CALL 0 0; GETGLOBAL 3; PUSHINT 1; CALL 0 1;"
       "SETGLOBAL 4; GETGLOBAL 5; GETGLOBAL 4; TAILCALL 0 0; END",
       {"print", "a", "x", "f", "y", "g"},
       "print(\"a\", x)\ny = f(1)\nreturn g(y)\n"},
      {"stores", "PUSHINT 1; SETGLOBAL 0; GETGLOBAL 1; PUSHSTRING 2; PUSHSTRING 3; SETTABLE 3 3",
       {"x", "t", "y", "s"}, "x = 1\nt.y = \"s\"\n"},
      {"keys that are no names",
       "GETGLOBAL 0; PUSHINT 1; GETTABLE; GETGLOBAL 0; PUSHSTRING 2; GETTABLE; GETGLOBAL 0;"
       "GETGLOBAL 3; ADDI 1; GETTABLE; CALL 0 0",
       {"t", "x", "end", "i"}, "t[1](t[\"end\"], t[i + 1])\n"},
      {"the extremes of PUSHINT", "PUSHINT -33554431; PUSHINT 33554432; SETGLOBAL 0; SETGLOBAL 1",
       {"a", "b"}, "b, a = -33554431, 33554432\n"},
      {"a field of a call", "GETGLOBAL 0; CALL 0 1; GETDOTTED 1; SETGLOBAL 2", {"f", "x", "y"},
       "y = f().x\n"},
      {"operators", "GETGLOBAL 0; GETGLOBAL 1; ADD; GETGLOBAL 2; MULT; ADDI -1; MINUS; SETGLOBAL 3",
       {"a", "b", "c", "x"}, "x = - ((a + b) * c + -1)\n"},
      {"concatenation", "GETGLOBAL 0; PUSHSTRING 1; GETGLOBAL 2; CONCAT 3; NOT; SETGLOBAL 0",
       {"a", "-", "b"}, "a = not (a .. \"-\" .. b)\n"},
      {"multiple assignment to fields",
       "GETGLOBAL 0; PUSHSTRING 1; GETGLOBAL 0; PUSHSTRING 2; PUSHINT 1; PUSHINT 2;"
       "SETTABLE 4 1; SETTABLE 5 5",
       {"t", "x", "y"}, "t.x, t.y = 1, 2\n"},
      {"a swap", "GETGLOBAL 1; GETGLOBAL 0; SETGLOBAL 1; SETGLOBAL 0", {"a", "b"}, "a, b = b, a\n"},
      {"extra values are kept", "PUSHNIL 3; POP 2; SETGLOBAL 0", {"x"}, "x = nil, nil, nil\n"},
      {"padding is not", "PUSHINT 1; PUSHNIL 1; SETGLOBAL 1; SETGLOBAL 0", {"a", "b"},
       "a, b = 1\n"},
      {"a call that fills two names", "GETGLOBAL 2; CALL 0 2; SETGLOBAL 1; SETGLOBAL 0",
       {"a", "b", "f"}, "a, b = f()\n"},
      {"a call among extra values", "PUSHINT 1; GETGLOBAL 1; CALL 1 0; SETGLOBAL 0", {"a", "f"},
       "a = 1, f()\n"},
      {"method call on a name", "GETGLOBAL 0; PUSHSELF 1; PUSHINT 1; CALL 0 0", {"obj", "m"},
       "obj.m(obj, 1)\n"},
      {"method call on a call", "GETGLOBAL 0; CALL 0 1; PUSHSELF 1; CALL 0 1; PUSHSELF 2; CALL 0 0",
       {"a", "b", "c"}, "a():b():c()\n"},
      {"all results as the last argument", "GETGLOBAL 0; GETGLOBAL 1; CALL 1 255; CALL 0 0",
       {"f", "g"}, "f(g())\n"},
      {"constructors in either order",
       "CREATETABLE 3; PUSHINT 1; PUSHINT 2; SETLIST 0 2; PUSHSTRING 0; PUSHINT 3; SETMAP 1;"
       "CREATETABLE 2; PUSHSTRING 0; PUSHINT 3; SETMAP 1; PUSHINT 1; SETLIST 0 1;"
       "SETGLOBAL 1; SETGLOBAL 2",
       {"x", "b", "a"}, "a, b = {1, 2; x = 3}, {x = 3; 1}\n"},
      {"the call form of a constructor",
       "GETGLOBAL 0; CREATETABLE 1; PUSHSTRING 1; PUSHINT 1; SETMAP 1; CALL 0 0", {"f", "x"},
       "f{\n  x = 1\n}\n"},
      {"empty code", "", {}, ""},
  });
}

TEST(Handlers, LocalsAndScopes) {
  // Without debug names, a value still lying below a finished statement becomes a local named
  // after its slot. SETTABLE 3 4 shows a store that also ends a block: three of the four slots are
  // the value, the key and the table, and the fourth is local0, so the do block closes after the
  // store.
  expectTexts({
      {"a value that stays is a local", "PUSHINT 1; GETGLOBAL 0; GETLOCAL 0; CALL 1 0", {"f"},
       "local local0 = 1\nf(local0)\n"},
      {"locals left at the end", "PUSHINT 1; PUSHNIL 1; END", {}, "local local0 = 1\nlocal local1\n"},
      {"a call that fills two locals", "GETGLOBAL 0; CALL 0 2; PUSHINT 1; END", {"f"},
       "local local0, local1 = f()\nlocal local2 = 1\n"},
      {"a block that ends its locals",
       "PUSHINT 5; GETGLOBAL 0; GETLOCAL 0; CALL 1 0; POP 1; GETGLOBAL 0; CALL 0 0", {"f"},
       "do\n  local local0 = 5\n  f(local0)\nend\nf()\n"},
      {"a block ending in a store",
       "CREATETABLE 0; GETLOCAL 0; PUSHSTRING 0; PUSHINT 1; SETTABLE 3 4", {"x"},
       "do\n  local local0 = {}\n  local0.x = 1\nend\n"},
      {"returns count from the frame", "PUSHINT 1; GETLOCAL 0; RETURN 1", {},
       "local local0 = 1\nreturn local0\n"},
      {"a call dropped after a local", "PUSHINT 1; GETGLOBAL 0; CALL 1 0; GETGLOBAL 0; CALL 1 0",
       {"f"}, "local local0 = 1\nf()\nf()\n"},
      {"a local assigned", "PUSHINT 1; PUSHINT 2; SETLOCAL 0", {}, "local local0 = 1\nlocal0 = 2\n"},
  });
  FunctionPrototype p = prototype("PUSHINT 1; PUSHINT 2; SETLOCAL 0; GETLOCAL 0; RETURN 1");
  p.lineInfo = {1};
  // The name holds from pc 1, the instruction after the one that pushes the value, to pc 5, the
  // end of the code.
  p.localVars = {{"a", 1, 5}};
  EXPECT_EQ(decodeText(p), "local a = 1\na = 2\nreturn a\n");
}

TEST(Handlers, Closures) {
  // The parameter takes slot 0 and the table of extra arguments slot 1, so g is called from slot
  // 2.
  FunctionPrototype inner = prototype("GETGLOBAL 0; GETLOCAL 0; PUSHUPVALUE 0; CALL 2 0", {"g"});
  inner.numParams = 1;
  inner.isVararg = true;
  FunctionPrototype p = prototype("PUSHINT 1; GETLOCAL 0; CLOSURE 0 1; SETGLOBAL 0", {"h"});
  p.nestedPrototypes = {inner};
  // Both functions have a local in slot 0. The inner one is written local0_ to keep it apart from
  // the outer local0, which the closure reads as the upvalue %local0.
  EXPECT_EQ(decodeText(p),
            "local local0 = 1\nh = function(local0_, ...)\n  g(local0_, %local0)\nend\n");

  p.lineInfo = inner.lineInfo = {1};
  p.localVars = {{"x", 1, 4}};
  // The list holds a copy of inner, so the names and the line info must be set on that copy to
  // reach the decoder. Parameters are live from pc 0.
  p.nestedPrototypes[0].localVars = {{"a", 0, 4}, {"arg", 0, 4}};
  p.nestedPrototypes[0].lineInfo = {1};
  EXPECT_EQ(decodeText(p), "local x = 1\nh = function(a, ...)\n  g(a, %x)\nend\n");
}

// The 130 items arrive in groups of 64, 64 and 2. Each item equals its place in the list, so a
// lost, repeated or swapped group changes the text.
TEST(Handlers, LongConstructorsKeepEveryItem) {
  std::string code = "CREATETABLE 130";
  for (int group = 0; group < 2; ++group) {
    for (int i = 0; i < 64; ++i) code += "; PUSHINT " + std::to_string(group * 64 + i);
    code += "; SETLIST " + std::to_string(group) + " 64";
  }
  code += "; PUSHINT 128; PUSHINT 129; SETLIST 2 2; SETGLOBAL 0";
  std::string expected = "t = {0";
  for (int i = 1; i < 130; ++i) expected += ", " + std::to_string(i);
  EXPECT_EQ(decodeText(prototype(code, {"t"})), expected + "}\n");
}

TEST(Handlers, WhatCannotBeDecodedStops) {
  const std::string place = "Cannot decode ";
  // The expected text is the message alone, even where earlier instructions decoded well. The pc
  // shows which instruction has to notice the fault: SETMAP 1 takes two of three integers and
  // finds the first where its table should be, and SETTABLE 3 3 reaches three slots down a stack
  // of two. In the ADD case GETLOCAL 0 turns the 1 below it into local0, so ADD has one operand
  // and meets the local itself as the other. CALL 0 2 leaves its extra result on top, where MINUS
  // looks for a value.
  expectTexts({
      {"an operator on an empty stack", "ADD", {},
       place + "ADD at pc 0 in main function: the value stack is empty"},
      {"a table read with one slot", "GETGLOBAL 0; GETTABLE", {"t"},
       place + "GETTABLE at pc 1 in main function: the value stack is empty"},
      {"a constant past its table", "PUSHSTRING 5", {"a"},
       place + "PUSHSTRING at pc 0 in main function: string constant 5 is outside the table of 1"},
      {"a number past its table", "PUSHNUM 0", {},
       place + "PUSHNUM at pc 0 in main function: number constant 0 is outside the table of 0"},
      {"a nested function past its list", "CLOSURE 3 0", {},
       place + "CLOSURE at pc 0 in main function: nested function 3 is outside the 0 the function has"},
      {"SETLIST without its table", "PUSHINT 1; PUSHINT 2; SETLIST 0 1", {},
       place + "SETLIST at pc 2 in main function: no table constructor lies under its values"},
      {"SETMAP without its table", "PUSHINT 1; PUSHINT 2; PUSHINT 3; SETMAP 1", {},
       place + "SETMAP at pc 3 in main function: no table constructor lies under its values"},
      {"a call past the top", "GETGLOBAL 0; CALL 5 0", {"f"},
       place + "CALL at pc 1 in main function: no function to call lies in slot 5"},
      {"a store without its table", "PUSHINT 1; PUSHINT 2; SETTABLE 3 3", {},
       place + "SETTABLE at pc 2 in main function: the table slot lies outside the values of the "
               "statement"},
      {"an upvalue in the main function", "PUSHUPVALUE 0", {},
       place + "PUSHUPVALUE at pc 0 in main function: upvalue 0 is outside the 0 the closure took"},
      {"a return past the top", "RETURN 5", {},
       place + "RETURN at pc 0 in main function: the returned values begin past the top of the stack"},
      {"a local taken as an operand", "PUSHINT 1; GETLOCAL 0; ADD", {},
       place + "ADD at pc 2 in main function: the instruction takes local local0 off the stack"},
      {"an extra result as an operand", "GETGLOBAL 0; CALL 0 2; MINUS", {"f"},
       place + "MINUS at pc 2 in main function: an extra call result stands where one value is "
               "needed"},
      {"a stack past any frame", "PUSHNIL 2000", {},
       place + "PUSHNIL at pc 0 in main function: the stack grows past 1024 slots"},
  });
}

}  // namespace
