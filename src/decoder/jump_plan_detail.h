#ifndef UNCHUNK_DECODER_JUMP_PLAN_DETAIL_H
#define UNCHUNK_DECODER_JUMP_PLAN_DETAIL_H

#include <cstdint>

// What the files of the jump plan share with each other and with nothing
// else.
namespace jump_plan_detail {

// How far back the search for a test that jumps into a value goes: far
// enough for any operand a person writes, and linear time however long a
// row of tests is.
inline constexpr int32_t kLookBack = 256;
// How far the match of a JMP over an else part looks for an if that it
// would cross.
inline constexpr int32_t kCrossReach = 256;
// JMPs back to one head tried as the end of an inner loop there.
inline constexpr size_t kInnerTries = 8;

// One key for a pair of pcs (or a pc and -1), for sets and maps of pairs.
inline int64_t pairKey(int32_t a, int32_t b) { return int64_t{a} << 32 | static_cast<uint32_t>(b); }

// The lowest stack depth the instruction w reaches from the depth before
// it: what it takes off before it pushes its result.
int64_t lowestDepth(uint32_t w, int64_t before);

}  // namespace jump_plan_detail

#endif
