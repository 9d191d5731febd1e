// CLOSURE: the nested function, decoded whole, as a function value. The
// values pushed for its upvalues lie on top; they name its %upvalues.

#include <algorithm>

#include "decoder/decode_error.h"
#include "decoder/decode_function.h"
#include "decoder/handlers/handlers.h"
#include "decoder/instruction.h"

void closure(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  size_t index = A(*word);
  if (index >= function.nestedPrototypes.size())
    throw DecodeFailure("nested function " + std::to_string(index) + " is outside the " +
                        std::to_string(function.nestedPrototypes.size()) + " the function has");
  FunctionFrame& frame = state.frame();
  std::vector<std::string> upvalues;
  for (uint32_t n = B(*word); n > 0; --n) {
    Expression value = frame.takeValue();
    if (!value.is<NameExpr>()) throw DecodeFailure("an upvalue is no variable");
    upvalues.push_back(std::move(value.as<NameExpr>().text));
  }
  std::reverse(upvalues.begin(), upvalues.end());
  // Nested functions are named by their place: function 0.2 is the third
  // function of the first function of the chunk.
  std::string path = frame.path.empty() ? std::to_string(index) : frame.path + "." + std::to_string(index);
  FunctionExpr nested = decodeNestedFunction(state, function.nestedPrototypes[index], path,
                                             std::move(upvalues));
  state.frame().push(std::move(nested));
}
