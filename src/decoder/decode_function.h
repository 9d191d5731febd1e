#ifndef UNCHUNK_DECODER_DECODE_FUNCTION_H
#define UNCHUNK_DECODER_DECODE_FUNCTION_H

#include <string>
#include <vector>

#include "chunk/chunk.h"
#include "decoder/decoder_state.h"

// Walks the code of the main function, instruction by instruction, into
// the current block and the blocks opened from it. Stops at the first
// opcode without handler, after reporting it on standard output; the
// blocks it opened are closed then, so that what was built stays well
// nested. Throws DecodeError when an instruction cannot be decoded.
void decodeFunction(DecoderState& state, const FunctionPrototype& function);

// The same for a nested function, into a block of its own: its parameters
// and statements. path is its place in the chunk ("0.2").
FunctionExpr decodeNestedFunction(DecoderState& state, const FunctionPrototype& function,
                                  std::string path, std::vector<std::string> upvalueNames);

#endif
