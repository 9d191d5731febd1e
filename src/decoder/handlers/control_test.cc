// Jumps and loops, as the compiler writes them and as it never does.

#include <gtest/gtest.h>

#include "support/chunk_builder.h"
#include "support/decode_text.h"

namespace {

// The tests that expect names from localVars fill lineInfo as well, so both are set here together.
// The prototype comes by value and can be built right in the call.
FunctionPrototype withLocals(FunctionPrototype p, std::vector<LocalVarInfo> locals) {
  p.localVars = std::move(locals);
  p.lineInfo = {1};
  return p;
}

TEST(Control, IfElseifElse) {
  // A jump counts from the instruction after it: JMPNE 3 at pc 2 lands on pc 6, where the elseif
  // test starts, and both JMPs land on END at pc 13. The conditional jumps skip their block, so
  // the text shows the opposite test: JMPNE gives ==.
  FunctionPrototype p = prototype(
      "GETGLOBAL 0; PUSHINT 1; JMPNE 3; PUSHINT 1; SETGLOBAL 1; JMP 7; GETGLOBAL 2; JMPF 3;"
      "PUSHINT 2; SETGLOBAL 1; JMP 2; PUSHINT 3; SETGLOBAL 1; END",
      {"a", "x", "b"});
  EXPECT_EQ(decodeText(p),
            "if a == 1 then\n  x = 1\nelseif nil ~= b then\n  x = 2\nelse\n  x = 3\nend\n");
}

TEST(Control, ForLoops) {
  // FORPREP 3 at pc 3 leads to pc 7, just past FORLOOP, and FORLOOP -3 at pc 6 leads back to pc 4.
  // The three locals start and end with that range; the limit and the step take slots 1 and 2.
  FunctionPrototype numeric =
      withLocals(prototype("PUSHINT 1; PUSHINT 10; PUSHINT 1; FORPREP 3; GETLOCAL 0; SETGLOBAL 0;"
                           "FORLOOP -3; END",
                           {"x"}),
                 {{"i", 4, 7}, {"(limit)", 4, 7}, {"(step)", 4, 7}});
  EXPECT_EQ(decodeText(numeric), "for i = 1 , 10 , 1 do\n  x = i\nend\n");
  // The table, k and v fill slots 0 to 2, so GETLOCAL 2 reads v.
  FunctionPrototype generic = withLocals(
      prototype("GETGLOBAL 0; LFORPREP 3; GETLOCAL 2; SETGLOBAL 1; LFORLOOP -3; END", {"t", "x"}),
      {{"(table)", 2, 5}, {"k", 2, 5}, {"v", 2, 5}});
  EXPECT_EQ(decodeText(generic), "for k , v in t do\n  x = v\nend\n");
}

TEST(Control, LoopsAndBreaks) {
  struct Case {
    const char* what;
    const char* code;
    std::string expected;
  };
  // Where a jump lands decides what it becomes. In the break case JMPF 1 at pc 1 goes to pc 3,
  // still inside the loop, and makes an if; JMP 3 at pc 2 goes to pc 6, past the jump back, and
  // makes the break.
  const Case cases[] = {
      {"while", "GETGLOBAL 0; JMPF 3; GETGLOBAL 1; CALL 0 0; JMP -5; END",
       "while nil ~= a do\n  f()\nend\n"},
      {"a jump to itself", "JMP -1", "while 1 do\nend\n"},
      {"repeat", "GETGLOBAL 1; CALL 0 0; GETGLOBAL 0; JMPF -4; END",
       "repeat\n  f()\nuntil nil ~= a\n"},
      {"break out of an if", "GETGLOBAL 0; JMPF 1; JMP 3; GETGLOBAL 1; CALL 0 0; JMP -6; END",
       "while 1 do\n  if nil ~= a then\n    break\n  end\n  f()\nend\n"},
      {"if nil", "JMP 2; GETGLOBAL 1; CALL 0 0; END", "if nil then\n  f()\nend\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeText(prototype(c.code, {"a", "f"})), c.expected) << c.what;
}

TEST(Control, ValuesOfAndOrAndComparisons) {
  struct Case {
    const char* what;
    const char* code;
    std::string expected;
  };
  // In the second case JMPF 2 goes to c at pc 4, while JMPONT 1 keeps b and goes to the store at
  // pc 5. In the third, JMPEQ goes to PUSHINT 1; without the jump, PUSHNILJMP leaves nil and skips
  // the 1.
  const Case cases[] = {
      {"or", "GETGLOBAL 0; JMPONT 1; GETGLOBAL 1; SETGLOBAL 2", "x = a or b\n"},
      {"and or", "GETGLOBAL 0; JMPF 2; GETGLOBAL 1; JMPONT 1; GETGLOBAL 3; SETGLOBAL 2",
       "x = a and b or c\n"},
      {"a comparison", "GETGLOBAL 0; GETGLOBAL 1; JMPEQ 1; PUSHNILJMP; PUSHINT 1; SETGLOBAL 2",
       "x = a == b\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decodeText(prototype(c.code, {"a", "b", "x", "c"})), c.expected) << c.what;
}

TEST(Control, JumpsTheCompilerNeverWrites) {
  const std::string place = "Cannot decode ";
  struct Case {
    const char* what;
    const char* code;
    std::string expected;
  };
  // The crossing loops span pcs 0 to 3 and 2 to 5, so neither holds the other. In the last case
  // the second END gives JMPF a target at pc 2, which leaves the empty stack as the reason to
  // stop.
  const Case cases[] = {
      {"a target outside the function", "JMP 100; END",
       place + "JMP at pc 0 in main function: the jump leaves the function"},
      {"a target before the function", "JMPT -5; END",
       place + "JMPT at pc 0 in main function: the jump leaves the function"},
      {"a loop end without its start", "PUSHINT 1; FORLOOP -1; END",
       place + "FORLOOP at pc 1 in main function: the loop end has no start"},
      {"a loop start without its end", "PUSHINT 1; PUSHINT 1; PUSHINT 1; FORPREP 1; END; END",
       place + "FORPREP at pc 3 in main function: the loop has no end that jumps back to it"},
      {"loops that cross", "END; END; END; JMP -4; END; JMP -4; END",
       place + "JMP at pc 5 in main function: the loop crosses another"},
      {"PUSHNILJMP alone", "PUSHNILJMP; END; END",
       place + "PUSHNILJMP at pc 0 in main function: PUSHNILJMP is not followed by PUSHINT 1"},
      {"a test on an empty stack", "JMPF 1; END; END",
       place + "JMPF at pc 0 in main function: the value stack is empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeText(prototype(c.code, {"a"})), c.expected) << c.what;
}

TEST(Control, BlocksOpenWhereTheDecodeStopsAreClosed) {
  FunctionPrototype p = prototype("PUSHINT 1; PUSHINT 2; PUSHINT 1; FORPREP 4; GETGLOBAL 0; CALL 3 0",
                                  {"f"});
  // The raw word stands at pc 6, inside the loop and before its FORLOOP; the expected text must
  // still close the for block.
  p.code.push_back(50);
  p.code.push_back(encode("FORLOOP", -4));
  p.code.push_back(encode("END"));
  testing::internal::CaptureStdout();
  std::string text = decodeText(p);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DEBUG: No action for 50 () in table\n");
  EXPECT_EQ(text, "for local0 = 1 , 2 , 1 do\n  f()\nend\n");
}

// 40 loops, each in the one before: every level closes where it should.
TEST(Control, DeeplyNestedLoops) {
  std::string code, expected, indent;
  const int depth = 40;
  // Level i prepares at pc 4i + 3 and loops at pc 4 depth + 2 + (depth - 1 - i).
  auto loopPc = [&](int i) { return 4 * depth + 2 + (depth - 1 - i); };
  for (int i = 0; i < depth; ++i)
    code += "PUSHINT 1; PUSHINT 2; PUSHINT 1; FORPREP " + std::to_string(loopPc(i) - (4 * i + 3)) + "; ";
  // Each loop keeps three slots, so f lies in slot 120.
  code += "GETGLOBAL 0; CALL " + std::to_string(3 * depth) + " 0; ";
  // The innermost loop ends first: for level 39, 160 - 162 - 1 = -3 leads from pc 162 back to pc
  // 160.
  for (int i = depth; i-- > 0;) code += "FORLOOP " + std::to_string(4 * i + 4 - loopPc(i) - 1) + "; ";
  std::string text = decodeText(prototype(code + "END", {"f"}));
  for (int i = 0; i < depth; ++i) {
    expected += indent + "for local" + std::to_string(3 * i) + " = 1 , 2 , 1 do\n";
    indent += "  ";
  }
  expected += indent + "f()\n";
  for (int i = depth; i-- > 0;) {
    indent.resize(indent.size() - 2);
    expected += indent + "end\n";
  }
  EXPECT_EQ(text, expected);
}

}  // namespace
