#ifndef UNCHUNK_TESTS_SUPPORT_DECODE_TEXT_H
#define UNCHUNK_TESTS_SUPPORT_DECODE_TEXT_H

#include <string>

#include "chunk/chunk.h"

// The Lua text the decoder and printer make of a main function, or the
// "Cannot decode ..." message when the decode stops.
std::string decodeText(const FunctionPrototype& mainFunction);

#endif
