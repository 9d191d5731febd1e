/*
 * Loads and decodes a buffer on the large stack, giving back either text or message.
 */
#include "support/decompile_bytes.h"

#include "chunk/chunk_reader.h"
#include "decoder/decode_error.h"
#include "driver/decompile.h"
#include "driver/large_stack.h"

std::string decompileBytes(std::span<const uint8_t> bytes) {
  std::string result;
  onLargeStack([&] {
    // Both failures are caught inside the callback, so neither has to pass through onLargeStack.
    try {
      Chunk chunk = loadChunk(bytes);
      result = decompileText(chunk.mainFunction);
    } catch (const LoadError& e) {
      result = e.what();
    } catch (const DecodeError& e) {
      result = e.what();
    }
    return 0;
  });
  return result;
}
