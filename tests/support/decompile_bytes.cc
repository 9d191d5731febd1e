#include "support/decompile_bytes.h"

#include "chunk/chunk_reader.h"
#include "decoder/decode_error.h"
#include "decoder/decode_function.h"
#include "driver/large_stack.h"
#include "printer/source_writer.h"

std::string decompileBytes(std::span<const uint8_t> bytes) {
  std::string result;
  onLargeStack([&] {
    try {
      Chunk chunk = loadChunk(bytes);
      DecoderState state;
      decodeFunction(state, chunk.mainFunction);
      result = renderText(state.currentBlock->statements);
    } catch (const LoadError& e) {
      result = e.what();
    } catch (const DecodeError& e) {
      result = e.what();
    }
    return 0;
  });
  return result;
}
