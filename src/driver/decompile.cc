#include "driver/decompile.h"

#include <new>
#include <utility>

#include "decoder/decode_function.h"
#include "decoder/decoder_state.h"
#include "printer/source_writer.h"

std::string decompileText(const FunctionPrototype& mainFunction, std::size_t chunkBytes) {
  SourceWriter writer;
  // The text of a chunk is rarely more than twice its size; pages of the
  // buffer that are never written cost nothing. Without the room the text
  // grows as it is written.
  try {
    writer.reserve(2 * chunkBytes);
  } catch (const std::bad_alloc&) {
  }
  DecoderState state;
  state.finishedStatement = [&writer](Statement&& statement) {
    Statement finished = std::move(statement);  // freed once printed
    writer.printLine(finished, 0);
  };
  state.discardFinished = [&writer] { writer.clear(); };
  decodeFunction(state, mainFunction);
  writer.printBlock(state.currentBlock->statements, 0);
  return writer.takeText();
}
