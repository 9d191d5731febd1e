#ifndef UNCHUNK_TESTS_SUPPORT_CHUNK_BUILDER_H
#define UNCHUNK_TESTS_SUPPORT_CHUNK_BUILDER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chunk/chunk.h"

// Builds the bytes of chunks for tests, so that a decoding case is a list
// of instructions, constants and local records.

// One instruction. The arguments are read by the opcode's format: U or S
// take one (S signed), the A/B opcodes take two, the others none.
uint32_t encode(std::string_view mnemonic, int64_t first = 0, int64_t second = 0);

// Instructions written one per line or separated by ';', each a mnemonic
// and its arguments: "GETGLOBAL 0; PUSHINT -3; CALL 0 0". Throws
// std::invalid_argument on an unknown mnemonic.
std::vector<uint32_t> assemble(std::string_view program);

// A prototype with the given code and constants, for tests to complete.
FunctionPrototype prototype(std::string_view program, std::vector<std::string> strings = {},
                            std::vector<float> numbers = {});

// The 17 header bytes of the accepted format.
std::vector<uint8_t> headerBytes();

// The function record of p, appended to out.
void appendPrototype(std::vector<uint8_t>& out, const FunctionPrototype& p);

// A whole chunk: header and main function.
std::vector<uint8_t> chunkBytes(const FunctionPrototype& mainFunction);

#endif
