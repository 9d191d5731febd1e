// Inputs the fuzzer once found a fault with: each must now load and
// decode, or be rejected, in the orderly way.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/decompile_bytes.h"

namespace fs = std::filesystem;

TEST(FuzzRegressions, EveryInputEndsInAnOrderlyWay) {
  size_t seen = 0;
  for (const auto& entry : fs::directory_iterator(UNCHUNK_FUZZ_REGRESSIONS)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    SCOPED_TRACE(entry.path().string());
    testing::internal::CaptureStdout();  // DEBUG lines of opcodes without handler
    decompileBytes(bytes);
    testing::internal::GetCapturedStdout();
    ++seen;
  }
  SUCCEED() << seen << " inputs";
}
