#ifndef UNCHUNK_PRINTER_LITERALS_H
#define UNCHUNK_PRINTER_LITERALS_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Texts of literals that the Lua 4.0 lexer reads back as the same value.

// The shortest of %.6g .. %.9g that reads back as the same 4-byte float;
// infinities as 1e+39 and -1e+39.
std::string formatNumber(float value);
// The same, appended to out.
void appendNumber(std::string& out, float value);

// appendNumber with a memory: the texts of recent numbers by bit pattern.
// Data files repeat their numbers, and finding the text of a float takes
// long next to copying it.
class NumberTexts {
 public:
  void append(std::string& out, float value);

 private:
  struct Entry {
    uint32_t bits = 0;
    uint8_t size = 0;  // 0 for an entry not yet filled
    char text[23] = {};
  };
  std::array<Entry, 256> entries_{};
};

// A double-quoted literal holding exactly the bytes of text.
std::string quoteString(std::string_view text);
// The same, appended to out.
void appendQuoted(std::string& out, std::string_view text);

// True for a Lua name that is not a reserved word: such a string key can
// be written t.k and k = v.
bool isLuaName(std::string_view text);

#endif
