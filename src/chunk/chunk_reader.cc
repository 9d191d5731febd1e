/*
 * Turns the bytes of a chunk into a Chunk tree with one forward-moving cursor, offset_. loadChunk
 * must read the header first, since that leaves the cursor where the main function begins;
 * readPrototypeAt then calls itself for nested functions. Every field is checked against the bytes
 * left before the cursor moves over it. Damage ends the load with a LoadError, so no partial tree
 * is returned.
 */
#include "chunk/chunk_reader.h"

#include <bit>
#include <cmath>
#include <utility>

namespace {

const uint8_t kSignature[] = {0x1B, 0x4C, 0x75, 0x61, 0x40};  // ESC "Lua" 4.0
// Five signature bytes, eight one-byte fields and the 4-byte test number: 5 + 8 + 4 = 17.
const size_t kHeaderSize = 17;
const float kTestNumber = 314159264.0f;

// The smallest records the format allows: a string is its length field
// alone (length 0), a function record its fixed fields and six counts.
const size_t kMinString = 4;
const size_t kMinLocal = kMinString + 4 + 4;
const size_t kMinFunction = kMinString + 4 + 4 + 1 + 4 + 6 * 4;

// The compiler nests functions only as deep as its own C stack allows; a
// deeper chain is a damaged chunk and would exhaust ours.
const int kMaxNesting = 200;
// No Lua 4.0 frame holds more than 250 slots, parameters included.
const int32_t kMaxParams = 250;

}  // namespace

void ChunkReader::malformed(const std::string& what, size_t at) const {
  throw LoadError(LoadError::kMalformed,
                  "Malformed chunk: " + what + " at byte offset " + std::to_string(at));
}

void ChunkReader::need(size_t n, const char* what, size_t at) const {
  // offset_ never passes the end, so this cannot wrap; comparing n with what is left also avoids
  // an overflow in offset_ + n.
  size_t left = bytes_.size() - offset_;
  if (n > left)
    malformed(std::string(what) + " needs " + std::to_string(n) + " bytes but " +
                  std::to_string(left) + " are left",
              at);
}

uint8_t ChunkReader::readByte() {
  need(1, "a byte", offset_);
  return bytes_[offset_++];
}

uint32_t ChunkReader::readWord() {
  need(4, "a 4-byte field", offset_);
  uint32_t w = 0;
  // Starts at the highest byte, so fields are little-endian whatever the host or the header's
  // flag: FB FF FF FF gives 0xFFFFFFFB, which readInt returns as -5.
  for (int i = 3; i >= 0; --i) w = (w << 8) | bytes_[offset_ + static_cast<size_t>(i)];
  offset_ += 4;
  return w;
}

int32_t ChunkReader::readInt() { return static_cast<int32_t>(readWord()); }

float ChunkReader::readFloat() { return std::bit_cast<float>(readWord()); }

std::string ChunkReader::readString() {
  size_t at = offset_;
  uint32_t length = readWord();  // counts the terminating zero byte
  need(length, "a string", at);
  std::string text;
  // Lengths 0 and 1 both give an empty text, and the test keeps length - 1 from wrapping at 0. A
  // length of 6 keeps five characters, and the cursor still moves past all six bytes.
  if (length > 1)
    text.assign(reinterpret_cast<const char*>(bytes_.data() + offset_), length - 1);
  offset_ += length;
  return text;
}

size_t ChunkReader::readCount(const char* what, size_t minRecordSize) {
  size_t at = offset_;
  int32_t count = readInt();
  if (count <= 0) return 0;
  size_t n = static_cast<size_t>(count);
  size_t left = bytes_.size() - offset_;
  // Divides because a product could overflow a 32-bit size_t. With 30 bytes left and 12-byte
  // records, a count of 2 passes and 3 is refused.
  if (n > left / minRecordSize)
    malformed(std::string("a count of ") + std::to_string(n) + " " + what + " runs past the end",
              at);
  return n;
}

ChunkHeader ChunkReader::readHeader() {
  // Compares only the bytes there are, so a short buffer that begins correctly is reported as
  // malformed, not as a wrong signature.
  size_t available = bytes_.size() < sizeof kSignature ? bytes_.size() : sizeof kSignature;
  for (size_t i = 0; i < available; ++i)
    if (bytes_[i] != kSignature[i])
      throw LoadError(LoadError::kSignature, "Header mismatch! '.Lua@' not found");
  need(kHeaderSize, "the header", 0);
  offset_ = sizeof kSignature;

  ChunkHeader h;
  h.littleEndian = readByte() == 1;
  h.intSize = readByte();
  h.sizeTSize = readByte();
  h.instructionSize = readByte();
  h.instructionBits = readByte();
  h.opBits = readByte();
  h.bBits = readByte();
  h.numberSize = readByte();
  h.testNumber = readFloat();
  bool sizesMatch = h.intSize == 4 && h.sizeTSize == 4 && h.instructionSize == 4 &&
                    h.instructionBits == 32 && h.opBits == 6 && h.bBits == 9 &&
                    h.numberSize == 4;
  // Floats of this size lie 32 apart, so the tolerance admits only the exact value; a NaN fails
  // too.
  bool testMatches = std::fabs(double{kTestNumber} - double{h.testNumber}) < 1e-7;
  if (!sizesMatch || !testMatches)
    throw LoadError(LoadError::kArchitecture, "Architecture mismatch! (32 bit <-> 64 bit)");
  return h;
}

FunctionPrototype ChunkReader::readPrototype() { return readPrototypeAt(0); }

FunctionPrototype ChunkReader::readPrototypeAt(int depth) {
  // The main function is at depth 0, so depth 200 still loads and 201 throws.
  if (depth > kMaxNesting)
    malformed("functions nested more than " + std::to_string(kMaxNesting) + " deep", offset_);
  FunctionPrototype p;
  p.source = readString();
  p.lineDefined = readInt();
  size_t paramsAt = offset_;
  p.numParams = readInt();
  if (p.numParams < 0 || p.numParams > kMaxParams)
    malformed("a function of " + std::to_string(p.numParams) + " parameters", paramsAt);
  p.isVararg = readByte() == 1;
  p.maxStackSize = readInt();

  size_t n = readCount("local records", kMinLocal);
  p.localVars.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    LocalVarInfo local;
    local.name = readString();
    local.startPc = readInt();
    local.endPc = readInt();
    p.localVars.push_back(std::move(local));
  }

  n = readCount("line numbers", 4);
  p.lineInfo.reserve(n);
  for (size_t i = 0; i < n; ++i) p.lineInfo.push_back(readInt());

  n = readCount("string constants", kMinString);
  p.stringConstants.reserve(n);
  for (size_t i = 0; i < n; ++i) p.stringConstants.push_back(readString());

  n = readCount("number constants", 4);
  p.numberConstants.reserve(n);
  for (size_t i = 0; i < n; ++i) p.numberConstants.push_back(readFloat());

  n = readCount("nested functions", kMinFunction);
  p.nestedPrototypes.reserve(n);
  // Each nested function is read whole, its own code included, before this function's code, which
  // comes last in the record.
  for (size_t i = 0; i < n; ++i) p.nestedPrototypes.push_back(readPrototypeAt(depth + 1));

  n = readCount("instructions", 4);
  p.code.reserve(n);
  for (size_t i = 0; i < n; ++i) p.code.push_back(readWord());
  return p;
}

// The result owns its data, so the bytes need only last for this call.
Chunk loadChunk(std::span<const uint8_t> bytes) {
  ChunkReader reader(bytes);
  Chunk chunk;
  chunk.header = reader.readHeader();
  chunk.mainFunction = reader.readPrototype();
  return chunk;
}
