#include "printer/literals.h"

#include <algorithm>
#include <charconv>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The %.Ng text of the value widened to double, into buffer (to_chars with
// a precision writes what printf writes, in the C locale, without its
// cost). Returns the end of the text.
char* formatWithPrecision(char* buffer, char* end, float value, int precision) {
  return std::to_chars(buffer, end, static_cast<double>(value), std::chars_format::general,
                       precision)
      .ptr;
}

// Bit patterns rather than ==, so that -0 does not pass for 0.
bool readsBack(const char* text, const char* end, float value) {
  float read = 0;
  auto result = std::from_chars(text, end, read);
  return result.ec == std::errc() && std::bit_cast<uint32_t>(read) == std::bit_cast<uint32_t>(value);
}

// The %.6g text of value when six significant digits or fewer identify it,
// or null. Then the shortest text that reads back holds those digits: no
// other decimal of six digits lies as near a float, whose neighbours are
// far closer to it than such decimals are to each other (not so for the
// subnormal floats, with fewer digits of their own). Only the layout of %g
// is left to choose, which is quicker than printing and reading back.
char* formatShort(char* buffer, float value) {
  if (!std::isnormal(value)) return nullptr;
  char scientific[32];
  char* end = std::to_chars(scientific, scientific + sizeof scientific, value,
                            std::chars_format::scientific).ptr;
  const char* mark = std::find(static_cast<const char*>(scientific), static_cast<const char*>(end), 'e');
  if (mark == end) return nullptr;
  int exponent = 0;
  std::from_chars(mark + (mark[1] == '+' ? 2 : 1), end, exponent);
  const char* p = scientific;
  char* out = buffer;
  if (*p == '-') *out++ = *p++;
  char digits[16];
  int count = 0;
  for (; p < mark; ++p)
    if (*p != '.' && count < 16) digits[count++] = *p;
  if (count > 6) return nullptr;
  if (exponent < -4 || exponent >= 6) return std::copy(scientific, end, buffer);  // d.ddde+XX
  if (exponent < 0) {
    *out++ = '0';
    *out++ = '.';
    out = std::fill_n(out, -exponent - 1, '0');
    return std::copy(digits, digits + count, out);
  }
  for (int i = 0; i <= exponent; ++i) *out++ = i < count ? digits[i] : '0';
  if (count > exponent + 1) {
    *out++ = '.';
    out = std::copy(digits + exponent + 1, digits + count, out);
  }
  return out;
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kReservedWords[] = {
    "and",   "break", "do",  "else", "elseif", "end",    "for",  "function", "if",    "in",
    "local", "nil",   "not", "or",   "repeat", "return", "then", "until",    "while",
};

}  // namespace

void appendNumber(std::string& out, float value) {
  // Past the largest float, so it reads back as infinity; inf is no literal.
  if (std::isinf(value)) {
    out += value > 0 ? "1e+39" : "-1e+39";
    return;
  }
  char buffer[64];
  char* const limit = buffer + sizeof buffer;
  char* end = nullptr;
  if (std::isnan(value)) {
    end = formatWithPrecision(buffer, limit, value, 6);
  } else if (value == std::trunc(value) && std::fabs(value) < 1e6f &&
             !(value == 0 && std::signbit(value))) {
    // Whole numbers below a million are their digits, in every precision.
    end = std::to_chars(buffer, limit, static_cast<int32_t>(value)).ptr;
  } else if (char* shortEnd = formatShort(buffer, value)) {
    end = shortEnd;
  } else {
    // Nine significant digits always identify a float, so the loop ends
    // on a text that reads back. A normal float here needs seven at least.
    for (int precision = std::isnormal(value) ? 7 : 6; precision <= 9; ++precision) {
      end = formatWithPrecision(buffer, limit, value, precision);
      if (readsBack(buffer, end, value)) break;
    }
  }
  out.append(buffer, end);
}

void NumberTexts::append(std::string& out, float value) {
  auto bits = std::bit_cast<uint32_t>(value);
  Entry& entry = entries_[(bits * 2654435761u) >> 24];
  if (entry.size == 0 || entry.bits != bits) {
    std::string text = formatNumber(value);
    if (text.size() > sizeof entry.text) {
      out += text;
      return;
    }
    entry.bits = bits;
    entry.size = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), entry.text);
  }
  out.append(entry.text, entry.size);
}

std::string formatNumber(float value) {
  std::string text;
  appendNumber(text, value);
  return text;
}

void appendQuoted(std::string& out, std::string_view text) {
  // The escapes the lexer knows for bytes 7 to 13, in byte order.
  static constexpr char kNamedControls[] = "abtnvfr";
  out += '"';
  size_t plain = 0;  // the start of the bytes not yet written, which need no escape
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    bool quote = byte == '"' || byte == '\\';
    bool control = byte < 32 || byte == 127;
    if (!quote && !control) continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    if (quote) {
      const char escape[] = {'\\', text[i]};
      out.append(escape, sizeof escape);
    } else if (byte >= 7 && byte <= 13) {
      const char escape[] = {'\\', kNamedControls[byte - 7]};
      out.append(escape, sizeof escape);
    } else {
      // Always three digits, so that a digit after it is not read as part of it.
      const char escape[] = {'\\', static_cast<char>('0' + byte / 100),
                             static_cast<char>('0' + byte / 10 % 10), static_cast<char>('0' + byte % 10)};
      out.append(escape, sizeof escape);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

std::string quoteString(std::string_view text) {
  std::string quoted;
  appendQuoted(quoted, text);
  return quoted;
}

bool isLuaName(std::string_view text) {
  if (text.empty() || !isLetter(text.front())) return false;
  if (!std::all_of(text.begin() + 1, text.end(), [](char c) { return isLetter(c) || isDigit(c); }))
    return false;
  return std::find(std::begin(kReservedWords), std::end(kReservedWords), text) ==
         std::end(kReservedWords);
}
