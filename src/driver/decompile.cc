#include "driver/decompile.h"

#include <utility>

#include "decoder/decode_function.h"
#include "decoder/decoder_state.h"
#include "printer/source_writer.h"

std::string decompileText(const FunctionPrototype& mainFunction) {
  SourceWriter writer;
  DecoderState state;
  state.finishedStatement = [&writer](Statement&& statement) {
    Statement finished = std::move(statement);  // freed once printed
    writer.printLine(finished, 0);
  };
  decodeFunction(state, mainFunction);
  writer.printBlock(state.currentBlock->statements, 0);
  return writer.takeText();
}
