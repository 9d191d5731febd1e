#ifndef UNCHUNK_CHUNK_CHUNK_READER_H
#define UNCHUNK_CHUNK_CHUNK_READER_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "chunk/chunk.h"

// Why a buffer is not a chunk the tool can read.
class LoadError : public std::runtime_error {
 public:
  enum Kind {
    kSignature,     // not a Lua 4.0 chunk
    kArchitecture,  // a Lua 4.0 chunk for other sizes
    kMalformed,     // truncated or inconsistent
  };
  LoadError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A cursor over the bytes of a chunk. Every read is bounded by the buffer:
// one that would run past its end throws LoadError(kMalformed) naming what
// was read and the byte offset where it began.
class ChunkReader {
 public:
  explicit ChunkReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  ChunkHeader readHeader();
  FunctionPrototype readPrototype();
  std::string readString();

  uint8_t readByte();
  int32_t readInt();
  uint32_t readWord();
  float readFloat();

  size_t offset() const { return offset_; }

 private:
  FunctionPrototype readPrototypeAt(int depth);
  // A count of records of at least minRecordSize bytes each, checked
  // against the bytes left so that nothing is allocated for a lie.
  size_t readCount(const char* what, size_t minRecordSize);
  void need(size_t n, const char* what, size_t at) const;
  [[noreturn]] void malformed(const std::string& what, size_t at) const;

  std::span<const uint8_t> bytes_;
  size_t offset_ = 0;
};

// Reads the header and the main function of a whole chunk.
Chunk loadChunk(std::span<const uint8_t> bytes);

#endif
