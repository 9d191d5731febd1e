#include "decoder/decode_function.h"

#include <gtest/gtest.h>

#include "printer/source_writer.h"
#include "support/chunk_builder.h"
#include "support/decode_text.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

TEST(DecodeFunction, EmptyCodeBuildsNothing) {
  DecoderState state;
  BlockContext* root = state.currentBlock;
  decodeFunction(state, prototype(""));
  EXPECT_EQ(state.currentBlock, root);
  EXPECT_TRUE(root->statements.empty());
}

TEST(DecodeFunction, StopsAtTheFirstOpcodeWithoutHandler) {
  FunctionPrototype p = prototype("GETGLOBAL 0; PUSHINT 1; SETGLOBAL 1", {"a", "b"});
  p.code.insert(p.code.begin() + 2, 50);
  p.code.push_back(51);
  CaptureStdout();
  std::string text = decodeText(p);
  EXPECT_EQ(GetCapturedStdout(), "DEBUG: No action for 50 () in table\n");
  // What was built before the stop is kept: the value left is a local.
  EXPECT_EQ(text, "local local0 = a\nlocal local1 = 1\n");
}

TEST(DecodeFunction, LocalsBeginWhereTheirRecordsSay) {
  FunctionPrototype p = prototype("PUSHINT 7; PUSHINT 8; GETLOCAL 1; SETGLOBAL 0", {"x"});
  p.lineInfo = {1};
  p.localVars = {{"a", 2, 4}, {"b", 2, 4}};
  EXPECT_EQ(decodeText(p), "local a, b = 7, 8\nx = b\n");
}

TEST(DecodeFunction, WhatCannotBeDecodedStopsWithItsPlace) {
  EXPECT_EQ(decodeText(prototype("PUSHINT 1; ADD")),
            "Cannot decode ADD at pc 1 in main function: the value stack is empty");
  FunctionPrototype p = prototype("CLOSURE 0 0; SETGLOBAL 0", {"f"});
  p.nestedPrototypes.push_back(prototype("GETGLOBAL 3"));
  EXPECT_EQ(decodeText(p),
            "Cannot decode GETGLOBAL at pc 0 in function 0: string constant 3 is outside the "
            "table of 0");
}

// x = 1 y = 2 do local a = x z = a end local b = 3 w = b v = 4: a do block
// closes over statements that came after some were handed over, and a
// local still in scope keeps the statements from its own on.
TEST(DecodeFunction, HandsOverTopLevelStatementsOnceNothingCanChangeThem) {
  FunctionPrototype p = prototype(
      "PUSHINT 1; SETGLOBAL 0; PUSHINT 2; SETGLOBAL 1; GETGLOBAL 0; GETLOCAL 0; SETGLOBAL 2;"
      "POP 1; PUSHINT 3; GETLOCAL 0; SETGLOBAL 3; PUSHINT 4; SETGLOBAL 4; END",
      {"x", "y", "z", "w", "v"});
  p.lineInfo = {1};
  p.localVars = {{"a", 5, 7}, {"b", 9, 13}};
  SourceWriter handed;
  DecoderState state;
  state.finishedStatement = [&handed](Statement&& s) { handed.printLine(s, 0); };
  decodeFunction(state, p);
  EXPECT_EQ(handed.text(), "x = 1\ny = 2\ndo\n  local a = x\n  z = a\nend\n");
  EXPECT_EQ(renderText(state.currentBlock->statements), "local b = 3\nw = b\nv = 4\n");
}

// local x = 0 followed by x = x + 1 sixty thousand times: values that went
// into statements add nothing to the nesting of the values after them.
TEST(DecodeFunction, StatementsDoNotNestInEachOther) {
  std::string code = "PUSHINT 0;";
  for (int i = 0; i < 60000; ++i) code += " GETLOCAL 0; PUSHINT 1; ADD; SETLOCAL 0;";
  FunctionPrototype p = prototype(code + " END");
  std::string text = decodeText(p);
  EXPECT_EQ(text.substr(0, 46), "local local0 = 0\nlocal0 = local0 + 1\nlocal0 = ");
  EXPECT_EQ(text.find("Cannot decode"), std::string::npos);
}

TEST(DecodeFunction, GivesBackTheEnclosingPc) {
  currentPc = 5;
  DecoderState state;
  decodeFunction(state, prototype("END; END"));
  EXPECT_EQ(currentPc, 5);
  currentPc = 0;
}

}  // namespace
