#ifndef UNCHUNK_DECODER_INSTRUCTION_H
#define UNCHUNK_DECODER_INSTRUCTION_H

#include <cstdint>

// Fields of a Lua 4.0 instruction word: a 6-bit opcode, then either one
// 26-bit argument (U, or S with its bias removed) or A (17 bits) over B
// (9 bits).

inline uint32_t OP(uint32_t w) { return w & 0x3Fu; }
inline uint32_t U(uint32_t w) { return w >> 6; }
inline int32_t S(uint32_t w) { return static_cast<int32_t>(U(w)) - 0x1FFFFFF; }
inline uint32_t A(uint32_t w) { return w >> 15; }
inline uint32_t B(uint32_t w) { return (w >> 6) & 0x1FFu; }

#endif
