// Numeric and generic for loops. The prepare instruction turns the values
// on top of the stack into the loop's own locals and opens its body; the
// body's block closes after the loop instruction.

#include "decoder/blocks.h"
#include "decoder/decode_error.h"
#include "decoder/handlers/handlers.h"
#include "decoder/instruction.h"
#include "decoder/jump_plan.h"
#include "decoder/opcodes.h"
#include "decoder/scope.h"

namespace {

// The names of the loop's three locals: from the records that begin in
// the body's first instruction, else by their slots.
std::vector<std::string> loopLocalNames(FunctionFrame& frame, int32_t bodyPc, size_t firstSlot) {
  std::vector<std::string> names = frame.localStarts->startingAt(bodyPc);
  for (size_t i = names.size(); i < 3; ++i) names.push_back(unnamedLocal(frame, firstSlot + i));
  names.resize(3);
  return names;
}

void declareLoopLocals(FunctionFrame& frame, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    frame.localNames.push_back(name);
    frame.localDeclaredAt.push_back({});  // ended by the loop, never a do block
  }
}

}  // namespace

void forPrepare(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  FunctionFrame& frame = state.frame();
  int32_t pc = pcOf(word, function);
  int32_t loopPc = frame.plan->forLoopEnd(pc);
  bool numeric = OP(*word) == op::FORPREP;
  size_t base = frame.localCount();
  Statement statement;
  if (numeric) {
    Expression step = frame.takeValue();
    Expression limit = frame.takeValue();
    Expression start = frame.takeValue();
    declareUnnamedLocals(state, frame.valueStack.size());
    base = frame.localCount();
    std::vector<std::string> names = loopLocalNames(frame, pc + 1, base);
    statement = NumericForStatement{names[0], std::move(start), std::move(limit), std::move(step), {}};
    for (const std::string& name : names) frame.push(NameExpr{name});
    declareLoopLocals(frame, names);
  } else {
    Expression table = frame.takeValue();
    declareUnnamedLocals(state, frame.valueStack.size());
    base = frame.localCount();
    std::vector<std::string> names = loopLocalNames(frame, pc + 1, base);
    statement = GenericForStatement{names[1], names[2], std::move(table), {}};
    for (const std::string& name : names) frame.push(NameExpr{name});
    declareLoopLocals(frame, names);
  }
  state.openChildBlock(numeric ? BlockContext::kNumericFor : BlockContext::kGenericFor, loopPc);
  state.currentBlock->loopBase = base;
  state.currentBlock->loopStatement = std::make_unique<Statement>(std::move(statement));
}

void forLoop(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  int32_t pc = pcOf(word, function);
  BlockContext::Kind kind =
      OP(*word) == op::FORLOOP ? BlockContext::kNumericFor : BlockContext::kGenericFor;
  if (state.currentBlock->kind != kind || state.currentBlock->endPc != pc)
    throw DecodeFailure("the loop end is outside its loop");
}
