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

// A failure found before the walk, by the analysis of a function's jumps:
// it names the pc of the instruction at fault.
class PlacedFailure : public DecodeFailure {
 public:
  PlacedFailure(int32_t pc, const std::string& reason) : DecodeFailure(reason), pc_(pc) {}
  int32_t pc() const { return pc_; }

 private:
  int32_t pc_;
};

// The one way a decode stops early: the instruction, its pc, the function
// and the reason. The driver reports it and writes no Lua text.
class DecodeError : public std::runtime_error {
 public:
  DecodeError(const std::string& mnemonic, int32_t pc, const std::string& function,
              const std::string& reason);
};

#endif
