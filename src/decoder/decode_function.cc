#include "decoder/decode_function.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <variant>

#include "decoder/decode_error.h"
#include "decoder/instruction.h"
#include "decoder/opcodes.h"

namespace {

// The local records in the order their scopes begin, walked with a cursor
// as the pc advances, so that each record is looked at once.
class LocalStarts {
 public:
  explicit LocalStarts(const FunctionPrototype& function) : locals_(function.localVars) {
    order_.resize(locals_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::stable_sort(order_.begin(), order_.end(), [this](size_t a, size_t b) {
      return locals_[a].startPc < locals_[b].startPc;
    });
  }

  // Calls declare(record) for each record starting at pc, in list order.
  template <typename F>
  void startingAt(int32_t pc, F declare) {
    while (next_ < order_.size() && locals_[order_[next_]].startPc < pc) ++next_;
    for (size_t i = next_; i < order_.size() && locals_[order_[i]].startPc == pc; ++i)
      declare(locals_[order_[i]]);
  }

 private:
  const std::vector<LocalVarInfo>& locals_;
  std::vector<size_t> order_;
  size_t next_ = 0;
};

// A local's scope begins with the value on top of the stack: that value is
// its initial value. Parameters (start 0) need no declaration.
void declareLocals(BlockContext& block, LocalStarts& starts) {
  if (currentPc == 0 || block.valueStack.empty()) return;
  starts.startingAt(currentPc, [&block](const LocalVarInfo& local) {
    StackSlot& top = block.topSlot();
    if (!top.holdsExpression()) throw DecodeFailure("local " + local.name + " starts on a statement");
    block.appendStatement(LocalStatement{{local.name}, {top.expression()}});
  });
}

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

void completeShortCircuit(BlockContext& block) {
  Expression right = block.takeExpression();
  StackSlot& below = block.topSlot();
  if (!below.holdsExpression() || !below.expression().is<OperatorExpr>())
    throw DecodeFailure("the right operand finds no operator to join");
  std::vector<Expression>& operands = below.expression().as<OperatorExpr>().operands;
  operands.insert(operands.begin(), std::move(right));
  block.endsShortCircuit = false;
}

void firePendingAction(DecoderState& state) {
  BlockContext& block = *state.currentBlock;
  if (block.endPc != currentPc) return;
  if (block.endsShortCircuit)
    completeShortCircuit(block);
  else if (block.endsBranch)
    closeBranch(state);
}

// Closes the blocks still open below start when the walk ends early.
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

[[noreturn]] void rethrowWithPlace(const DecoderState& state, uint32_t opcode) {
  std::string mnemonic(opcodeNames[opcode]);
  if (mnemonic.empty()) mnemonic = "opcode " + std::to_string(opcode);
  try {
    throw;
  } catch (const DecodeFailure& failure) {
    throw DecodeError(mnemonic, currentPc, state.functionName, failure.what());
  } catch (const std::bad_variant_access&) {
    throw DecodeError(mnemonic, currentPc, state.functionName, "a value of the wrong kind");
  }
}

}  // namespace

void decodeFunction(DecoderState& state, const FunctionPrototype& function) {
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
      declareLocals(*state.currentBlock, starts);
      handler(state, word, function);
      firePendingAction(state);
    }
    closeOpenBlocks(state, start);
  } catch (const DecodeError&) {
    throw;  // from a nested function, already placed
  } catch (const DecodeFailure&) {
    rethrowWithPlace(state, opcode);
  } catch (const std::bad_variant_access&) {
    rethrowWithPlace(state, opcode);
  }
}
