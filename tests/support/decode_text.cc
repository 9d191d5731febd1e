#include "support/decode_text.h"

#include "decoder/decode_error.h"
#include "decoder/decode_function.h"
#include "printer/source_writer.h"

std::string decodeText(const FunctionPrototype& mainFunction) {
  DecoderState state;
  try {
    decodeFunction(state, mainFunction);
  } catch (const DecodeError& e) {
    return e.what();
  }
  return renderText(state.currentBlock->statements);
}
