/*
 * Checks the loader on chunks built in memory: well-formed ones must come back field by field, and
 * damaged ones must fail with the right kind of LoadError. Most tests serialize a small prototype,
 * change or cut bytes at known offsets, and pass the result to loadChunk. Those that expect a
 * failure go through loadFailure, which turns the exception into a kind and a message. The offsets
 * written here depend on the header being 17 bytes long.
 */
#include "chunk/chunk_reader.h"

#include <gtest/gtest.h>

#include "support/chunk_builder.h"

namespace {

// Catches LoadError alone, so another exception, such as a failed allocation, escapes and fails
// the test by itself.
LoadError::Kind loadFailure(const std::vector<uint8_t>& bytes, std::string* message = nullptr) {
  try {
    loadChunk(bytes);
  } catch (const LoadError& e) {
    if (message) *message = e.what();
    return e.kind();
  }
  // Marks the test as failed even where the caller expects kMalformed; the value returned after it
  // only satisfies the signature.
  ADD_FAILURE() << "chunk loaded";
  return LoadError::kMalformed;
}

// Fills each list with at least one entry and includes awkward values: an empty string constant, a
// line feed in a local's name and a negative line number.
FunctionPrototype sample() {
  FunctionPrototype p = prototype("GETGLOBAL 0; PUSHINT 1; CALL 0 0; END", {"print", ""}, {2.5f});
  p.lineDefined = 3;
  p.numParams = 2;
  p.isVararg = true;
  p.maxStackSize = 7;
  p.localVars = {{"a", 0, 4}, {"line\nfeed", 2, 4}};
  p.lineInfo = {-1, 0, 2};
  // This child has a child of its own, so its sibling with "y" is read correctly only if the
  // recursion consumes exactly the bytes of the whole subtree.
  FunctionPrototype inner = prototype("RETURN 0", {"x"});
  inner.nestedPrototypes.push_back(prototype("END"));
  p.nestedPrototypes = {inner, prototype("END", {"y"})};
  return p;
}

TEST(ChunkReader, LoadsEveryFieldOfTheTree) {
  FunctionPrototype p = sample();
  Chunk chunk = loadChunk(chunkBytes(p));
  const FunctionPrototype& m = chunk.mainFunction;
  EXPECT_TRUE(chunk.header.littleEndian);
  EXPECT_EQ(chunk.header.testNumber, 314159264.0f);
  EXPECT_EQ(m.source, "@test.lua");
  EXPECT_EQ(m.lineDefined, 3);
  EXPECT_EQ(m.numParams, 2);
  EXPECT_TRUE(m.isVararg);
  EXPECT_EQ(m.maxStackSize, 7);
  EXPECT_EQ(m.code, p.code);
  EXPECT_EQ(m.stringConstants, p.stringConstants);
  EXPECT_EQ(m.numberConstants, p.numberConstants);
  // ASSERT rather than EXPECT, because indexing a shorter list below would be undefined.
  ASSERT_EQ(m.localVars.size(), 2u);
  EXPECT_EQ(m.localVars[1].name, "line\nfeed");  // local names keep their line feeds
  EXPECT_EQ(m.localVars[1].startPc, 2);
  EXPECT_EQ(m.localVars[1].endPc, 4);
  EXPECT_EQ(m.lineInfo, p.lineInfo);
  ASSERT_EQ(m.nestedPrototypes.size(), 2u);  // depth first, file order
  EXPECT_EQ(m.nestedPrototypes[0].stringConstants[0], "x");
  EXPECT_EQ(m.nestedPrototypes[0].nestedPrototypes.size(), 1u);
  EXPECT_EQ(m.nestedPrototypes[1].stringConstants[0], "y");
}

TEST(ChunkReader, StringsAreKeptByteForByte) {
  // The explicit 7 keeps the zero byte and the d after it; without it the literal would end at the
  // zero. With "%s" the text has 9 bytes.
  std::string text = std::string("a\nb\nc\0d", 7) + "%s";
  Chunk chunk = loadChunk(chunkBytes(prototype("END", {text})));
  EXPECT_EQ(chunk.mainFunction.stringConstants[0], text);
}

TEST(ChunkReader, StringRecordsOfLengthZeroAndOne) {
  for (uint32_t length : {0u, 1u}) {
    // The fifth byte is not zero on purpose: length 1 drops it by position and stops at offset 4 +
    // 1 = 5, while length 0 leaves it unread and stops at 4.
    std::vector<uint8_t> bytes = {0, 0, 0, 0, 0x41};
    bytes[0] = static_cast<uint8_t>(length);
    ChunkReader reader(bytes);
    EXPECT_EQ(reader.readString(), "");
    EXPECT_EQ(reader.offset(), 4 + length);
  }
}

TEST(ChunkReader, EndiannessFlagIsNotChecked) {
  std::vector<uint8_t> bytes = chunkBytes(prototype("END"));
  // Byte 5 is the first one after the five signature bytes.
  bytes[5] = 0;
  EXPECT_FALSE(loadChunk(bytes).header.littleEndian);
}

TEST(ChunkReader, BytesAfterTheMainFunctionAreIgnored) {
  std::vector<uint8_t> bytes = chunkBytes(prototype("END"));
  bytes.insert(bytes.end(), {1, 2, 3});
  EXPECT_EQ(loadChunk(bytes).mainFunction.code.size(), 1u);
}

TEST(ChunkReader, NegativeCountsGiveEmptyLists) {
  std::vector<uint8_t> bytes = headerBytes();
  appendPrototype(bytes, prototype(""));
  // The code count is the last field: make it -5.
  bytes.resize(bytes.size() - 4);
  // Little-endian for 0xFFFFFFFB. Taken as unsigned it would be 4294967291 and fail the size
  // check, so this load succeeds only if the sign is honored.
  bytes.insert(bytes.end(), {0xFB, 0xFF, 0xFF, 0xFF});
  EXPECT_TRUE(loadChunk(bytes).mainFunction.code.empty());
}

TEST(ChunkReader, HeaderFaults) {
  struct Case {
    size_t offset;
    uint8_t value;
    LoadError::Kind kind;
  };
  // Offsets 0 to 4 are the signature, 6 to 12 the sizes and 13 the lowest byte of the test number,
  // 0x85 in a good header; one step there changes the number by 32. Offset 5 is left out because
  // the flag there is not checked.
  const Case cases[] = {
      {0, 0x1C, LoadError::kSignature},    {3, 'b', LoadError::kSignature},
      {4, 0x50, LoadError::kSignature},    {6, 8, LoadError::kArchitecture},
      {7, 8, LoadError::kArchitecture},    {8, 8, LoadError::kArchitecture},
      {9, 64, LoadError::kArchitecture},   {10, 7, LoadError::kArchitecture},
      {11, 8, LoadError::kArchitecture},   {12, 8, LoadError::kArchitecture},
      {13, 0x84, LoadError::kArchitecture},  // test number one step smaller
      {13, 0x86, LoadError::kArchitecture},  // and one step larger
  };
  for (const Case& c : cases) {
    // Builds a new chunk for each case, so that only one byte is wrong at a time.
    std::vector<uint8_t> bytes = chunkBytes(prototype("END"));
    bytes[c.offset] = c.value;
    std::string message;
    EXPECT_EQ(loadFailure(bytes, &message), c.kind) << "offset " << c.offset;
    EXPECT_EQ(message, c.kind == LoadError::kSignature ? "Header mismatch! '.Lua@' not found"
                                                       : "Architecture mismatch! (32 bit <-> 64 bit)");
  }
}

TEST(ChunkReader, EveryTruncationIsMalformed) {
  std::vector<uint8_t> whole = chunkBytes(sample());
  // Sizes 1 to 4 cut into the signature yet still count as malformed, since the bytes that are
  // there match. The full size is left out because it loads.
  for (size_t size = 1; size < whole.size(); ++size) {
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(size));
    std::string message;
    ASSERT_EQ(loadFailure(bytes, &message), LoadError::kMalformed) << size;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(message.rfind("Malformed chunk: ", 0), 0u) << message;
    EXPECT_NE(message.find("at byte offset"), std::string::npos) << message;
  }
}

TEST(ChunkReader, HugeCountsAndLengthsAreRejectedBeforeAllocating) {
  // A string length near 4 GiB in the source name, then a huge local count.
  std::vector<uint8_t> bytes = headerBytes();
  // These four bytes are the length of the source name. Reading them uses up the buffer, hence 0
  // bytes left, while the message gives offset 17, where the length began.
  bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  std::string message;
  EXPECT_EQ(loadFailure(bytes, &message), LoadError::kMalformed);
  EXPECT_EQ(message, "Malformed chunk: a string needs 4294967295 bytes but 0 are left at byte offset 17");

  bytes = headerBytes();
  appendPrototype(bytes, prototype("END"));
  // The name takes 4 bytes of length and 10 of text with its zero byte; then come lineDefined,
  // numParams, the vararg byte and maxStackSize, which puts the count at offset 44.
  size_t localCount = 17 + 4 + 10 + 4 + 4 + 1 + 4;  // after source "@test.lua" and fixed fields
  // Writes FF FF FF 7F, the largest positive count. With the top bit set as well it would be
  // negative and read as an empty list.
  for (size_t i = 0; i < 4; ++i) bytes[localCount + i] = uint8_t{i == 3 ? uint8_t{0x7F} : uint8_t{0xFF}};
  EXPECT_EQ(loadFailure(bytes, &message), LoadError::kMalformed);
  EXPECT_EQ(message, "Malformed chunk: a count of 2147483647 local records runs past the end at byte "
                     "offset " + std::to_string(localCount));
}

TEST(ChunkReader, DeepNestingIsMalformed) {
  FunctionPrototype p = prototype("END");
  // Wraps from the inside out, which puts the first function at depth 300, well past the limit of
  // 200. Moving p avoids copying the whole chain in each round.
  for (int i = 0; i < 300; ++i) {
    FunctionPrototype outer = prototype("END");
    outer.nestedPrototypes.push_back(std::move(p));
    p = std::move(outer);
  }
  std::string message;
  EXPECT_EQ(loadFailure(chunkBytes(p), &message), LoadError::kMalformed);
  // Other damage is kMalformed too, so the text has to show that the depth limit was the cause.
  EXPECT_NE(message.find("nested more than"), std::string::npos) << message;
}

}  // namespace
