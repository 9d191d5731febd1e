#ifndef UNCHUNK_TESTS_SUPPORT_DECOMPILE_BYTES_H
#define UNCHUNK_TESTS_SUPPORT_DECOMPILE_BYTES_H

#include <cstdint>
#include <span>
#include <string>

// The whole pipeline on a buffer, as the tool runs it (on its large
// stack): the text, or the message of the load or decode failure.
std::string decompileBytes(std::span<const uint8_t> bytes);

#endif
