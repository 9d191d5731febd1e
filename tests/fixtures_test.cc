// Every compiled fixture decodes to its stored text. The chunks come from
// the Lua 4.0 compiler (tools/update_fixtures.sh), so these tests check
// real compiler output without needing the compiler.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chunk/chunk_reader.h"
#include "driver/run.h"
#include "support/decode_text.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> fixtureChunks() {
  std::vector<std::string> chunks;
  for (const auto& entry : fs::recursive_directory_iterator(UNCHUNK_FIXTURES))
    if (entry.path().extension() == ".out") chunks.push_back(entry.path().string());
  // Directory order is unspecified; sorting keeps the order of the tests stable.
  std::sort(chunks.begin(), chunks.end());
  return chunks;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Fixture : public testing::TestWithParam<std::string> {};

TEST_P(Fixture, DecodesToItsStoredText) {
  const std::string& chunkPath = GetParam();
  // Drops the four characters of .out: a/b.out is compared with a/b.expected.lua.
  std::string expectedPath = chunkPath.substr(0, chunkPath.size() - 4) + ".expected.lua";
  // readFile gives an empty string for a file it cannot open, so a missing expectation stops here
  // instead of showing up as a text difference.
  ASSERT_TRUE(fs::exists(expectedPath)) << expectedPath;
  Chunk chunk = loadChunk(readWholeFile(chunkPath.c_str()));
  EXPECT_EQ(decodeText(chunk.mainFunction), readFile(expectedPath));
}

// GoogleTest wants unique names of letters, digits and underscores. Starting from the relative
// path keeps files of the same name in different directories apart: a/b.out becomes a_b_out.
std::string testName(const testing::TestParamInfo<std::string>& info) {
  std::string name = fs::relative(info.param, UNCHUNK_FIXTURES).string();
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Compiled, Fixture, testing::ValuesIn(fixtureChunks()), testName);

}  // namespace
