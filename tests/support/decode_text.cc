/*
 * Turns a decode failure into text, so tests can compare either outcome as one string.
 */
#include "support/decode_text.h"

#include "decoder/decode_error.h"
#include "driver/decompile.h"

std::string decodeText(const FunctionPrototype& mainFunction) {
  try {
    return decompileText(mainFunction);
  } catch (const DecodeError& e) {
    return e.what();
  }
}
