#include "decoder/decode_error.h"

DecodeError::DecodeError(const std::string& mnemonic, int32_t pc, const std::string& function,
                         const std::string& reason)
    : std::runtime_error("Cannot decode " + mnemonic + " at pc " + std::to_string(pc) + " in " +
                         function + ": " + reason) {}
