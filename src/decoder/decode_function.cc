#include "decoder/decode_function.h"

#include <cstdio>
#include <utility>
#include <variant>

#include "decoder/decode_error.h"
#include "decoder/instruction.h"
#include "decoder/opcodes.h"
#include "decoder/scope.h"

namespace {

IfStatement& enclosingIf(BlockContext& block) {
  if (!block.parent || block.parent->statements.empty() ||
      !block.parent->statements.back().is<IfStatement>())
    throw DecodeFailure("a branch ends where no if statement is open");
  return block.parent->statements.back().as<IfStatement>();
}

void closeBranch(DecoderState& state) {
  BlockContext& block = *state.currentBlock;
  IfStatement& statement = enclosingIf(block);
  if (block.addsElse) statement.branches.push_back(IfBranch{});
  statement.branches.back().body = std::move(block.statements);
  block.statements.clear();
  block.endsBranch = false;
  state.returnToParent();
}

void completeShortCircuit(DecoderState& state) {
  FunctionFrame& frame = state.frame();
  Expression right = frame.takeValue();
  StackSlot& below = frame.top();
  if (!below.holdsExpression() || !below.expression().is<OperatorExpr>())
    throw DecodeFailure("the right operand finds no operator to join");
  std::vector<Expression>& operands = below.expression().as<OperatorExpr>().operands;
  operands.insert(operands.begin(), std::move(right));
  state.currentBlock->endsShortCircuit = false;
}

void firePendingAction(DecoderState& state) {
  BlockContext& block = *state.currentBlock;
  if (block.endPc != currentPc) return;
  if (block.endsShortCircuit)
    completeShortCircuit(state);
  else if (block.endsBranch)
    closeBranch(state);
}

// Closes the blocks still open below start when the walk ends.
void closeOpenBlocks(DecoderState& state, const BlockContext* start) {
  while (state.currentBlock != start && state.currentBlock->parent) {
    if (state.currentBlock->endsBranch)
      closeBranch(state);
    else
      state.returnToParent();
  }
}

// Restores the enclosing function's pc however the walk ends.
class PcScope {
 public:
  PcScope() : saved_(currentPc) { currentPc = 0; }
  ~PcScope() { currentPc = saved_; }
  PcScope(const PcScope&) = delete;
  PcScope& operator=(const PcScope&) = delete;

 private:
  int32_t saved_;
};

[[noreturn]] void rethrowWithPlace(const std::string& function, uint32_t opcode) {
  std::string mnemonic(opcodeNames[opcode]);
  try {
    throw;
  } catch (const DecodeFailure& failure) {
    throw DecodeError(mnemonic, currentPc, function, failure.what());
  } catch (const std::bad_variant_access&) {
    throw DecodeError(mnemonic, currentPc, function, "a value of the wrong kind");
  }
}

// The frame of a function about to be decoded: its parameters are its
// first locals, named by their records or, without records, by their
// slots; a vararg function's `arg` comes after them.
FunctionFrame newFrame(const FunctionPrototype& function, std::string name,
                       std::vector<std::string> upvalueNames) {
  FunctionFrame frame;
  frame.function = &function;
  frame.name = std::move(name);
  frame.upvalueNames = std::move(upvalueNames);
  size_t params = function.numParams > 0 ? static_cast<size_t>(function.numParams) : 0;
  size_t locals = params + (function.isVararg ? 1 : 0);
  for (size_t i = 0; i < locals; ++i) {
    std::string local = i < function.localVars.size() && function.localVars[i].startPc == 0
                            ? function.localVars[i].name
                        : i == params ? "arg"
                                      : unnamedLocal(frame, i);
    frame.valueStack.emplace_back(Expression(NameExpr{local}));
    frame.localNames.push_back(std::move(local));
    frame.localDeclaredAt.push_back(SIZE_MAX);  // in no block of the function
  }
  return frame;
}

// The walk itself, on the innermost frame.
void walk(DecoderState& state, const FunctionPrototype& function) {
  PcScope scope;
  const BlockContext* start = state.currentBlock;
  LocalStarts starts(function);
  const auto size = static_cast<int32_t>(function.code.size());
  uint32_t opcode = 0;
  try {
    for (; currentPc < size; ++currentPc) {
      const uint32_t* word = &function.code[static_cast<size_t>(currentPc)];
      opcode = OP(*word);
      OpcodeHandler handler = opcodeHandlers[opcode];
      if (!handler) {
        std::printf("DEBUG: No action for %d (%s) in table\n", static_cast<int>(opcode),
                    std::string(opcodeNames[opcode]).c_str());
        break;
      }
      FunctionFrame& frame = state.frame();
      if (frame.pending && !continuesAssignment(frame, *word)) finishAssignment(state);
      if (currentPc != 0) {
        std::vector<std::string> names = starts.startingAt(currentPc);
        if (!names.empty()) declareLocals(state, std::move(names));
      }
      handler(state, word, function);
      firePendingAction(state);
    }
    FunctionFrame& frame = state.frame();
    if (frame.pending) finishAssignment(state);
    declareUnnamedLocals(state, frame.valueStack.size());
    closeOpenBlocks(state, start);
  } catch (const DecodeError&) {
    throw;  // from a nested function, already placed
  } catch (const DecodeFailure&) {
    rethrowWithPlace(state.frame().name, opcode);
  } catch (const std::bad_variant_access&) {
    rethrowWithPlace(state.frame().name, opcode);
  }
}

}  // namespace

void decodeFunction(DecoderState& state, const FunctionPrototype& function) {
  state.frames.push_back(newFrame(function, kMainFunctionName, {}));
  walk(state, function);
  state.frames.pop_back();
}

FunctionExpr decodeNestedFunction(DecoderState& state, const FunctionPrototype& function,
                                  std::string name, std::vector<std::string> upvalueNames) {
  state.openChildBlock();
  BlockContext* block = state.currentBlock;
  state.frames.push_back(newFrame(function, std::move(name), std::move(upvalueNames)));
  size_t params = function.numParams > 0 ? static_cast<size_t>(function.numParams) : 0;
  std::vector<std::string> paramNames(state.frame().localNames.begin(),
                                      state.frame().localNames.begin() + static_cast<long>(params));
  walk(state, function);
  state.frames.pop_back();
  state.currentBlock = block->parent;
  return FunctionExpr{std::move(block->statements), std::move(paramNames), function.isVararg};
}
