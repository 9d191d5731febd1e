/*
 * Takes the tool from its argument to its exit code: the file is read into memory, loaded as a
 * chunk and decoded to text, which goes to standard output and then to a file beside the input. A
 * failure to read, load or decode prints a line and ends the run before anything is written. The
 * whole run takes place inside onLargeStack, because the syntax tree is walked recursively.
 */
#include "driver/run.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "chunk/chunk_reader.h"
#include "decoder/decode_error.h"
#include "driver/decompile.h"
#include "driver/large_stack.h"
#include "printer/source_writer.h"

namespace {

int exitCodeOf(LoadError::Kind kind) {
  switch (kind) {
    case LoadError::kSignature: return kExitUsage;
    case LoadError::kArchitecture: return kExitArguments;
    case LoadError::kMalformed: break;
  }
  // Reached by the break of kMalformed, and by a kind that has no case.
  return kExitBadInput;
}

}  // namespace

std::vector<uint8_t> readWholeFile(const char* path) {
  std::vector<uint8_t> bytes;
  std::FILE* in = std::fopen(path, "rb");
  if (!in) return bytes;
  // Stays -1 when seeking or telling fails, so that the one test below covers those failures along
  // with empty and oversized files.
  long size = -1;
  if (std::fseek(in, 0, SEEK_END) == 0) size = std::ftell(in);
  if (size <= 0 || size > INT32_MAX || std::fseek(in, 0, SEEK_SET) != 0) {
    std::fclose(in);  // unreadable (a directory, say), empty, or too large
    return bytes;
  }
  bytes.resize(static_cast<size_t>(size));
  size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
  std::fclose(in);
  if (got != bytes.size()) {
    std::printf("Reading error %ld != %ld.\n", size, static_cast<long>(got));
    bytes.clear();
  }
  return bytes;
}

bool writeSourceFile(const std::string& inputPath, const std::string& text, std::string& reason) {
  std::string outputPath = inputPath + ".lua";
  std::FILE* out = std::fopen(outputPath.c_str(), "w+");
  if (!out) {
    reason = std::strerror(errno);
    return false;
  }
  bool written = writeText(out, text);
  // Saved before fclose, which may set errno itself.
  int writeErrno = errno;
  // fclose flushes what is still buffered, so a full disk may show only here, after writeText has
  // succeeded.
  bool closed = std::fclose(out) == 0;
  if (written && closed) return true;
  reason = std::strerror(written ? errno : writeErrno);
  std::remove(outputPath.c_str());
  return false;
}

int runDecoder(const Chunk& chunk, const std::string& inputPath, size_t chunkBytes) {
  std::string text;
  try {
    text = decompileText(chunk.mainFunction, chunkBytes);
  } catch (const DecodeError& error) {
    std::printf("%s\n", error.what());
    return kExitBadInput;
  }
  writeText(stdout, text);
  std::string reason;
  if (!writeSourceFile(inputPath, text, reason)) {
    std::printf("Cannot write %s.lua: %s\n", inputPath.c_str(), reason.c_str());
    return kExitCannotWrite;
  }
  // Text may still wait in the buffer of stdout; only the flush tells whether it got out.
  return std::fflush(stdout) == 0 ? kExitOk : kExitCannotWrite;
}

namespace {

int runToolHere(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Please provide a compiled lua script as argument.\n");
    return kExitUsage;
  }
  if (argc > 2) return kExitArguments;
  const std::string inputPath = argv[1];
  Chunk chunk;
  size_t chunkBytes = 0;
  {
    std::vector<uint8_t> bytes = readWholeFile(argv[1]);
    if (bytes.empty()) {
      std::printf("No chunk to read in %s: the file is missing, unreadable, empty or too large\n",
                  inputPath.c_str());
      return kExitBadInput;
    }
    try {
      chunk = loadChunk(bytes);
      chunkBytes = bytes.size();
    } catch (const LoadError& error) {
      std::printf("%s\n", error.what());
      return exitCodeOf(error.kind());
    }
  }  // the buffer is released once the chunk holds its own copies
  return runDecoder(chunk, inputPath, chunkBytes);
}

}  // namespace

int runTool(int argc, char** argv) {
  return onLargeStack([&] { return runToolHere(argc, argv); });
}
