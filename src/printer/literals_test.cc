/*
 * Checks the literal writers against expected texts and against their own promise that a text
 * reads back as the same value. Fixed tables cover the edge cases of numbers, strings and names, a
 * sweep over bit patterns covers floats at large, and the caching NumberTexts is compared with the
 * plain formatNumber.
 */
#include "printer/literals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

struct NumberCase {
  float value;
  std::string text;
};

// The cases sit where the layout changes. 1000000 is the first whole number past the plain-digit
// range and becomes 1e+06, while 1234567 needs all seven digits. 16777216 needs eight, since seven
// give 1.677722e+07, which is another float. Texts are compared, not values, so that nan and -0
// can be told apart from other results.
TEST(FormatNumber, WritesShortestTextThatReadsBack) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  const NumberCase cases[] = {
      {3, "3"},
      {-1, "-1"},
      {0.5f, "0.5"},
      {1e10f, "1e+10"},
      {100000, "100000"},
      {1234567, "1234567"},
      {1000000, "1e+06"},
      {0.00001f, "1e-05"},
      {3.14159265f, "3.1415927"},
      {0.1f, "0.1"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {16777216, "16777216"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1.4013e-45"},
      {kInfinity, "1e+39"},
      {-kInfinity, "-1e+39"},
      {std::numeric_limits<float>::quiet_NaN(), "nan"},
  };
  for (const NumberCase& c : cases) EXPECT_EQ(formatNumber(c.value), c.text);
}

TEST(FormatNumber, EveryFiniteFloatReadsBack) {
  // A stride prime to 2^32 visits every exponent and a spread of mantissas.
  for (uint64_t bits = 0; bits < (uint64_t{1} << 32); bits += 65521) {
    auto value = std::bit_cast<float>(static_cast<uint32_t>(bits));
    if (!std::isfinite(value)) continue;
    std::string text = formatNumber(value);
    // strtof is a second reader, independent of the from_chars that formatNumber checks itself
    // with.
    ASSERT_EQ(std::bit_cast<uint32_t>(std::strtof(text.c_str(), nullptr)),
              static_cast<uint32_t>(bits))
        << text;
  }
}

struct StringCase {
  std::string bytes;
  std::string literal;
};

// "\0012" is byte 1 followed by the digit 2, as a C++ octal escape ends after three digits; the
// literal must keep the two apart in the same way. The string with a zero byte is given its
// length, or it would end at that byte. Bytes from 128 up pass through unchanged.
TEST(QuoteString, EscapesWhatTheLexerWouldMisread) {
  const StringCase cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"back\\slash", R"("back\\slash")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"it's", R"("it's")"},
      {"a\nb", R"("a\nb")"},
      {"\t\r", R"("\t\r")"},
      {"\a\b\f\v", R"("\a\b\f\v")"},
      {std::string("a\0b", 3), R"("a\000b")"},
      {"\0012", R"("\0012")"},
      {"\x1f\x7f", R"("\031\127")"},
      {"\x80\xc3\xa9\xff", "\"\x80\xc3\xa9\xff\""},
      {"100% %s%d", R"("100% %s%d")"},
  };
  for (const StringCase& c : cases) EXPECT_EQ(quoteString(c.bytes), c.literal);
}

struct NameCase {
  std::string text;
  bool isName;
};

// Lua 4.0 has no booleans, so true is an ordinary name, and END is one because reserved words are
// matched with their case.
TEST(IsLuaName, AcceptsNamesThatAreNotReserved) {
  const NameCase cases[] = {
      {"a", true},    {"_", true},         {"_G", true},
      {"x1", true},   {"Frame", true},     {"andy", true},
      {"END", true},  {"true", true},      {"", false},
      {"1a", false},  {"a b", false},      {"a-b", false},
      {"a.b", false}, {"\xc3\xa9", false}, {std::string("a\0", 2), false},
  };
  for (const NameCase& c : cases) EXPECT_EQ(isLuaName(c.text), c.isName) << c.text;
}

TEST(IsLuaName, RejectsEveryReservedWord) {
  const char* const words[] = {"and",      "break",  "do",   "else",  "elseif", "end", "for",
                               "function", "if",     "in",   "local", "nil",    "not", "or",
                               "repeat",   "return", "then", "until", "while"};
  for (const char* word : words) EXPECT_FALSE(isLuaName(word)) << word;
}

}  // namespace

TEST(NumberTexts, WritesWhatFormatNumberWrites) {
  // Many more values than entries, each written twice, so that entries are
  // both reused and replaced.
  NumberTexts numbers;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2000; ++i) {
      // Runs from -100 to about 640 in steps of 0.37, so most values have fractions.
      float value = static_cast<float>(i) * 0.37f - 100.0f;
      std::string text;
      numbers.append(text, value);
      ASSERT_EQ(text, formatNumber(value)) << i;
    }
  }
}
