// CLOSURE: the nested function, decoded whole, as a function value. The
// values pushed for its upvalues lie on top; they name its %upvalues. Each
// was pushed by one instruction, right before the CLOSURE.

#include <algorithm>

#include "decoder/decode_error.h"
#include "decoder/decode_function.h"
#include "decoder/handlers/handlers.h"
#include "decoder/instruction.h"
#include "decoder/opcodes.h"

void closure(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  size_t index = A(*word);
  if (index >= function.nestedPrototypes.size())
    throw DecodeFailure("nested function " + std::to_string(index) + " is outside the " +
                        std::to_string(function.nestedPrototypes.size()) + " the function has");
  FunctionFrame& frame = state.frame();
  Upvalues upvalues;
  const auto pc = static_cast<size_t>(word - function.code.data());
  for (uint32_t n = B(*word); n > 0; --n) {
    Expression value = frame.takeValue();
    if (!value.is<NameExpr>()) throw DecodeFailure("an upvalue is no variable");
    upvalues.names.push_back(std::move(value.as<NameExpr>().text));
  }
  std::reverse(upvalues.names.begin(), upvalues.names.end());
  for (size_t u = 0; u < upvalues.names.size(); ++u) {
    size_t back = upvalues.names.size() - u;
    uint32_t push = back <= pc ? word[-static_cast<ptrdiff_t>(back)] : op::END;
    upvalues.globalConstants.push_back(OP(push) == op::GETGLOBAL ? int64_t{U(push)} : -1);
  }
  // Nested functions are named by their place: function 0.2 is the third
  // function of the first function of the chunk.
  std::string path = frame.path.empty() ? std::to_string(index) : frame.path + "." + std::to_string(index);
  FunctionExpr nested = decodeNestedFunction(state, function.nestedPrototypes[index], path,
                                             std::move(upvalues));
  state.frame().push(std::move(nested));
}
