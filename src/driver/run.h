#ifndef UNCHUNK_DRIVER_RUN_H
#define UNCHUNK_DRIVER_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "chunk/chunk.h"

// Exit codes of the tool.
enum ExitCode {
  kExitOk = 0,
  kExitUsage = 1,         // no argument; also a file that is not a Lua 4.0 chunk
  kExitArguments = 2,     // more than one argument; also a chunk for other sizes
  kExitBadInput = 3,      // nothing to read, a damaged chunk, code that cannot be decoded
  kExitCannotWrite = 4,   // the output file could not be written
};

// The whole file, or an empty buffer when it cannot be opened, is empty,
// is too large for a 32-bit size, or reads short (which is reported).
std::vector<uint8_t> readWholeFile(const char* path);

// Decodes the main function and writes its text to standard output, then
// to inputPath + ".lua". Returns the exit code. chunkBytes, the size of the
// chunk, sizes the buffer of the text.
int runDecoder(const Chunk& chunk, const std::string& inputPath, size_t chunkBytes = 0);

// Writes text to inputPath + ".lua", replacing any file of that name. On
// failure nothing is left behind and reason says why.
bool writeSourceFile(const std::string& inputPath, const std::string& text, std::string& reason);

// The tool: arguments, input, load, decode, outputs. Returns the exit code.
int runTool(int argc, char** argv);

#endif
