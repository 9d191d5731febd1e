/*
 * Checks how an instruction word splits into its fields, and that the name and handler tables
 * agree on which opcodes exist.
 */
#include "decoder/opcodes.h"

#include <gtest/gtest.h>

#include "decoder/instruction.h"

namespace {

TEST(InstructionFields, SplitTheWord) {
  struct Case {
    uint32_t word, op, u;
    int32_t s;
    uint32_t a, b;
  };
  // In the last word the low six bits give 6 and the rest, shifted down, give U = 33554432. S is U
  // minus 33554431, so 1; A is the word shifted right by 15, and B the nine bits below it.
  const Case cases[] = {
      {0x00000000, 0, 0, -33554431, 0, 0},
      {0xFFFFFFFF, 63, 67108863, 33554432, 131071, 511},
      {0x80000006, 6, 33554432, 1, 65536, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OP(c.word), c.op);
    EXPECT_EQ(U(c.word), c.u);
    EXPECT_EQ(S(c.word), c.s);
    EXPECT_EQ(A(c.word), c.a);
    EXPECT_EQ(B(c.word), c.b);
  }
}

TEST(OpcodeTables, NamesAndHandlers) {
  EXPECT_EQ(opcodeNames[0], "END");
  EXPECT_EQ(opcodeNames[20], "SETTABLE");
  EXPECT_EQ(opcodeNames[43], "PUSHNILJMP");
  EXPECT_EQ(opcodeNames[48], "CLOSURE");
  for (size_t op = 0; op < 64; ++op) {
    EXPECT_EQ(opcodeNames[op].empty(), op >= 49) << op;
    if (op >= 49) {
      EXPECT_EQ(opcodeHandlers[op], nullptr) << op;
    }
  }
  EXPECT_EQ(opcodeHandlers[0], noOpHandler);
  EXPECT_EQ(opcodeOf("JMPONT"), 40);
  EXPECT_EQ(opcodeOf("NOSUCH"), -1);
  EXPECT_EQ(opcodeOf(""), -1);
}

}  // namespace
