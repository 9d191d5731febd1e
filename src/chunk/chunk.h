#ifndef UNCHUNK_CHUNK_CHUNK_H
#define UNCHUNK_CHUNK_CHUNK_H

#include <cstdint>
#include <string>
#include <vector>

// A loaded Lua 4.0 chunk: read-only input for the decoder.

struct ChunkHeader {
  bool littleEndian = true;
  uint8_t intSize = 0;
  uint8_t sizeTSize = 0;
  uint8_t instructionSize = 0;
  uint8_t instructionBits = 0;
  uint8_t opBits = 0;
  uint8_t bBits = 0;
  uint8_t numberSize = 0;
  float testNumber = 0;
};

struct LocalVarInfo {
  std::string name;
  int32_t startPc = 0;  // first pc at which the local is live
  int32_t endPc = 0;
};

struct FunctionPrototype {
  std::string source;
  int32_t lineDefined = 0;
  int32_t numParams = 0;
  bool isVararg = false;
  int32_t maxStackSize = 0;
  std::vector<uint32_t> code;  // the index of a word is its pc
  std::vector<float> numberConstants;
  std::vector<std::string> stringConstants;
  std::vector<LocalVarInfo> localVars;
  std::vector<int32_t> lineInfo;
  std::vector<FunctionPrototype> nestedPrototypes;
};

struct Chunk {
  ChunkHeader header;
  FunctionPrototype mainFunction;
};

#endif
