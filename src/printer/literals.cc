#include "printer/literals.h"

#include <algorithm>
#include <charconv>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The %.Ng text of the value widened to double (to_chars with a precision
// writes what printf writes, in the C locale, without its cost).
std::string formatWithPrecision(float value, int precision) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                              std::chars_format::general, precision);
  return std::string(buffer, result.ptr);
}

// Bit patterns rather than ==, so that -0 does not pass for 0.
bool readsBack(const std::string& text, float value) {
  float read = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), read);
  return result.ec == std::errc() && std::bit_cast<uint32_t>(read) == std::bit_cast<uint32_t>(value);
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kReservedWords[] = {
    "and",   "break", "do",  "else", "elseif", "end",    "for",  "function", "if",    "in",
    "local", "nil",   "not", "or",   "repeat", "return", "then", "until",    "while",
};

}  // namespace

std::string formatNumber(float value) {
  // Past the largest float, so it reads back as infinity; inf is no literal.
  if (std::isinf(value)) return value > 0 ? "1e+39" : "-1e+39";
  if (std::isnan(value)) return formatWithPrecision(value, 6);
  // Whole numbers below a million are their digits, in every precision.
  if (value == std::trunc(value) && std::fabs(value) < 1e6f && !(value == 0 && std::signbit(value))) {
    char buffer[16];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int32_t>(value));
    return std::string(buffer, result.ptr);
  }
  // Nine significant digits always identify a float, so the loop returns.
  std::string text;
  for (int precision = 6; precision <= 9; ++precision) {
    text = formatWithPrecision(value, precision);
    if (readsBack(text, value)) break;
  }
  return text;
}

std::string quoteString(std::string_view text) {
  // The escapes the lexer knows for bytes 7 to 13, in byte order.
  static constexpr char kNamedControls[] = "abtnvfr";
  std::string quoted = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte >= 7 && byte <= 13) {
      quoted += '\\';
      quoted += kNamedControls[byte - 7];
    } else if (byte < 32 || byte == 127) {
      // Always three digits, so that a digit after it is not read as part of it.
      quoted += '\\';
      quoted += static_cast<char>('0' + byte / 100);
      quoted += static_cast<char>('0' + byte / 10 % 10);
      quoted += static_cast<char>('0' + byte % 10);
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

bool isLuaName(std::string_view text) {
  if (text.empty() || !isLetter(text.front())) return false;
  if (!std::all_of(text.begin() + 1, text.end(), [](char c) { return isLetter(c) || isDigit(c); }))
    return false;
  return std::find(std::begin(kReservedWords), std::end(kReservedWords), text) ==
         std::end(kReservedWords);
}
