#ifndef UNCHUNK_PRINTER_SOURCE_WRITER_H
#define UNCHUNK_PRINTER_SOURCE_WRITER_H

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "printer/literals.h"
#include "syntax/statement.h"

// Composes Lua source text from statements. The depth is passed to every
// routine, never stored: indentation for depth d is 2 * d spaces.
class SourceWriter {
 public:
  void printBlock(const std::vector<Statement>& statements, int depth);
  void printStatement(const Statement& statement, int depth);
  // The statement and the newline after it, as printBlock writes each.
  void printLine(const Statement& statement, int depth);
  void printExpression(const Expression& expression, int depth);
  void writeIndent(int depth);

  // Room for a text of about this many bytes, so that a long one is not
  // copied each time it outgrows its buffer.
  void reserve(std::size_t bytes) { text_.reserve(bytes); }
  const std::string& text() const { return text_; }
  std::string takeText() { return std::move(text_); }
  void clear() { text_.clear(); }

 private:
  std::string text_;
  NumberTexts numbers_;
};

// The text of a statement list at depth 0, each statement followed by "\n".
std::string renderText(const std::vector<Statement>& statements);

// Writes text to out in one write, byte for byte. False when it failed.
bool writeText(std::FILE* out, std::string_view text);

// Writes renderText(statements) to out in one write. False when the write
// failed. Neither flushes nor closes out.
bool renderSource(const std::vector<Statement>& statements, std::FILE* out);

#endif
