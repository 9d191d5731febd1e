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
  std::string path = frame.name == kMainFunctionName ? std::to_string(index)
                                                     : frame.name.substr(9) + "." +
                                                           std::to_string(index);
  FunctionExpr nested = decodeNestedFunction(state, function.nestedPrototypes[index],
                                             "function " + path, std::move(upvalues));
  state.frame().push(std::move(nested));
}
