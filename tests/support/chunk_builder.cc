/*
 * Turns short instruction listings into the bytes of a compiled chunk. assemble() splits a listing
 * and has encode() pack each line into one 32-bit word; prototype() joins that code with its
 * constants, and a test may then set further fields. chunkBytes() writes the header and then the
 * main function's record, which holds the records of its nested functions.
 */
#include "support/chunk_builder.h"

#include <bit>
#include <sstream>
#include <stdexcept>

#include "decoder/opcodes.h"

namespace {

enum Format { kNone, kU, kS, kAB };

// The argument format of each opcode, in opcode order.
const Format kFormats[49] = {
    kNone, kU,    kAB,   kAB,   kU,  kU,  kS,    kU,    kU,    kU,    kU,  kU,  kU,
    kNone, kU,    kU,    kU,    kU,  kU,  kU,    kAB,   kAB,   kU,    kNone, kS, kNone,
    kNone, kNone, kNone, kU,    kNone, kNone, kS, kS,   kS,    kS,    kS,  kS,  kS,
    kS,    kS,    kS,    kS,    kNone, kS,  kS,  kS,    kS,    kAB,
};

// Writes the low byte first on any host: 0x12345678 becomes 78 56 34 12.
void putWord(std::vector<uint8_t>& out, uint32_t w) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
}

void putInt(std::vector<uint8_t>& out, int32_t v) { putWord(out, static_cast<uint32_t>(v)); }

// The length counts the closing zero byte: "x" is written as the word 2, then x and 0, and an
// empty string as the word 1 and a 0.
void putString(std::vector<uint8_t>& out, const std::string& s) {
  putWord(out, static_cast<uint32_t>(s.size() + 1));
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

}  // namespace

uint32_t encode(std::string_view mnemonic, int64_t first, int64_t second) {
  int op = opcodeOf(mnemonic);
  // Also keeps op within kFormats, which has 49 entries.
  if (op < 0 || op >= 49) throw std::invalid_argument("unknown mnemonic " + std::string(mnemonic));
  auto code = static_cast<uint32_t>(op);
  switch (kFormats[op]) {
    case kNone: return code;
    case kU: return code | static_cast<uint32_t>(first) << 6;
    // The signed argument is stored with 0x1FFFFFF added, so that it is never negative in its 26
    // bits: -3 is stored as 0x1FFFFFC.
    case kS: return code | static_cast<uint32_t>(first + 0x1FFFFFF) << 6;
    // A starts at bit 15 and B fills bits 6 to 14. The mask keeps a B above 511 from spilling into
    // A.
    case kAB:
      return code | static_cast<uint32_t>(first) << 15 | (static_cast<uint32_t>(second) & 0x1FF) << 6;
  }
  return code;
}

std::vector<uint32_t> assemble(std::string_view program) {
  std::vector<uint32_t> code;
  std::string text(program);
  for (char& c : text)
    if (c == ';') c = '\n';
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string mnemonic;
    // Skips blank pieces, such as the one after a trailing semicolon, so they do not shift later
    // pcs.
    if (!(fields >> mnemonic)) continue;
    int64_t first = 0, second = 0;
    // An argument that is not written stays 0.
    fields >> first >> second;
    code.push_back(encode(mnemonic, first, second));
  }
  return code;
}

FunctionPrototype prototype(std::string_view program, std::vector<std::string> strings,
                            std::vector<float> numbers) {
  FunctionPrototype p;
  p.source = "@test.lua";
  p.code = assemble(program);
  p.stringConstants = std::move(strings);
  p.numberConstants = std::move(numbers);
  return p;
}

std::vector<uint8_t> headerBytes() {
  std::vector<uint8_t> out = {0x1B, 0x4C, 0x75, 0x61, 0x40, 1, 4, 4, 4, 32, 6, 9, 4};
  putWord(out, std::bit_cast<uint32_t>(314159264.0f));
  return out;
}

// The record has no tags, so a reader depends on this exact order and on the count before each
// list. The code comes last, after the nested functions.
void appendPrototype(std::vector<uint8_t>& out, const FunctionPrototype& p) {
  putString(out, p.source);
  putInt(out, p.lineDefined);
  putInt(out, p.numParams);
  out.push_back(p.isVararg ? 1 : 0);
  putInt(out, p.maxStackSize);
  putInt(out, static_cast<int32_t>(p.localVars.size()));
  for (const LocalVarInfo& local : p.localVars) {
    putString(out, local.name);
    putInt(out, local.startPc);
    putInt(out, local.endPc);
  }
  putInt(out, static_cast<int32_t>(p.lineInfo.size()));
  for (int32_t line : p.lineInfo) putInt(out, line);
  putInt(out, static_cast<int32_t>(p.stringConstants.size()));
  for (const std::string& s : p.stringConstants) putString(out, s);
  putInt(out, static_cast<int32_t>(p.numberConstants.size()));
  for (float n : p.numberConstants) putWord(out, std::bit_cast<uint32_t>(n));
  putInt(out, static_cast<int32_t>(p.nestedPrototypes.size()));
  for (const FunctionPrototype& nested : p.nestedPrototypes) appendPrototype(out, nested);
  putInt(out, static_cast<int32_t>(p.code.size()));
  for (uint32_t w : p.code) putWord(out, w);
}

std::vector<uint8_t> chunkBytes(const FunctionPrototype& mainFunction) {
  std::vector<uint8_t> out = headerBytes();
  appendPrototype(out, mainFunction);
  return out;
}
