#ifndef UNCHUNK_DECODER_DECODE_ERROR_H
#define UNCHUNK_DECODER_DECODE_ERROR_H

#include <cstdint>
#include <stdexcept>
#include <string>

// Thrown by a handler, or by the loop, when an instruction cannot be
// decoded: what it needed and did not find. The loop adds where.
class DecodeFailure : public std::runtime_error {
 public:
  explicit DecodeFailure(const std::string& reason) : std::runtime_error(reason) {}
};

// The one way a decode stops early: the instruction, its pc, the function
// and the reason. The driver reports it and writes no Lua text.
class DecodeError : public std::runtime_error {
 public:
  DecodeError(const std::string& mnemonic, int32_t pc, const std::string& function,
              const std::string& reason);
};

#endif
