#ifndef UNCHUNK_DRIVER_DECOMPILE_H
#define UNCHUNK_DRIVER_DECOMPILE_H

#include <cstddef>
#include <string>

#include "chunk/chunk.h"

// The Lua text of a main function: decoded and printed, each top-level
// statement as soon as it is finished, so that the tree of a long chunk
// is never held whole. Throws DecodeError when an instruction cannot be
// decoded.
// chunkBytes, the size of the chunk, sizes the buffer of the text.
std::string decompileText(const FunctionPrototype& mainFunction, std::size_t chunkBytes = 0);

#endif
