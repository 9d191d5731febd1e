#include "decoder/decode_error.h"

namespace {

// Appending in place rather than chaining operator+ keeps GCC 12's -Wrestrict
// false positive on temporary strings out of optimised builds.
std::string Message(const std::string& mnemonic, int32_t pc, const std::string& function,
                    const std::string& reason) {
  std::string text = "Cannot decode ";
  text.append(mnemonic).append(" at pc ").append(std::to_string(pc));
  text.append(" in ").append(function).append(": ").append(reason);
  return text;
}

}  // namespace

DecodeError::DecodeError(const std::string& mnemonic, int32_t pc, const std::string& function,
                         const std::string& reason)
    : std::runtime_error(Message(mnemonic, pc, function, reason)) {}
