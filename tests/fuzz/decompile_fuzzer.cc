// libFuzzer target: any bytes through loading, decoding and printing. A
// damaged chunk may be rejected (LoadError) or stop the decode
// (DecodeError); anything else, a crash, a sanitizer report, a hang or
// unbounded memory, is a fault.

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/decompile_bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decompileBytes(std::span<const uint8_t>(data, size));
  return 0;
}
