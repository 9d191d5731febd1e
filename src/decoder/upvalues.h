#ifndef UNCHUNK_DECODER_UPVALUES_H
#define UNCHUNK_DECODER_UPVALUES_H

#include <cstdint>
#include <string>
#include <vector>

// The upvalues a closure gave a function, in its order: their names and,
// for an upvalue that copies a global, where the function around holds
// that global's name in its constant table (-1 for a copied local). The
// compiler looks the name up there each time the function names the
// upvalue, which moves the lookup hint the name's string keeps.
struct Upvalues {
  std::vector<std::string> names;
  std::vector<int64_t> globalConstants;

  int64_t globalConstant(size_t u) const { return u < globalConstants.size() ? globalConstants[u] : -1; }
};

#endif  // UNCHUNK_DECODER_UPVALUES_H
