#include "decoder/decode_function.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "decoder/blocks.h"
#include "decoder/conditions.h"
#include "decoder/decode_error.h"
#include "decoder/instruction.h"
#include "decoder/jump_plan.h"
#include "decoder/opcodes.h"
#include "decoder/scope.h"

namespace {

// An and/or value is complete before its final pc: its tests were taken
// off the stack by their jumps, its last operand is on top.
void completeValue(DecoderState& state, int g) {
  FunctionFrame& frame = state.frame();
  const JumpGroup& group = frame.plan->group(g);
  std::vector<TestOperands>& tests = frame.tests[static_cast<size_t>(g)];
  if (tests.size() != group.tests.size()) throw DecodeFailure("the value lost one of its tests");
  std::optional<Expression> last;
  if (group.plainLast) last = frame.takeValue();
  if (group.negated) last = withoutNot(std::move(*last));
  Expression value =
      conditionExpression(group.tree, std::move(tests), true, group.givesNilOrOne, std::move(last));
  if (group.negated) value = unaryExpr("not", std::move(value));
  tests.clear();
  frame.push(std::move(value));
}

// Hands the statements of the main function's root block that are final
// to the state's receiver. The last one may still change (a do around a
// return, an else part, a do block its end unwraps), and so may every one
// from the first local of the block still in scope on (a do block closes
// there when the local's scope ends).
void handOverFinished(DecoderState& state, BlockContext& root, size_t& checkedSize) {
  std::vector<Statement>& statements = root.statements;
  if (statements.size() == checkedSize) return;
  checkedSize = statements.size();
  if (statements.size() < 2) return;
  FunctionFrame& frame = state.frame();
  size_t ready = statements.size() - 1;
  for (const FunctionFrame::Declaration& d : frame.localDeclaredAt)
    if (d.block == &root && d.index < ready) ready = d.index;
  if (ready == 0) return;
  for (size_t i = 0; i < ready; ++i) state.finishedStatement(std::move(statements[i]));
  statements.erase(statements.begin(), statements.begin() + static_cast<long>(ready));
  for (FunctionFrame::Declaration& d : frame.localDeclaredAt)
    if (d.block == &root) d.index -= ready;
  checkedSize = statements.size();
}

// The rest of `(x or 1) and rest` is complete in its slot.
void joinPrefix(FunctionFrame& frame) {
  FunctionFrame::ValuePrefix prefix = std::move(frame.prefixes.back());
  frame.prefixes.pop_back();
  StackSlot& slot = frame.slot(prefix.slot);
  if (!slot.holdsExpression()) throw DecodeFailure("the rest of the value is no value");
  slot.expression() = joinValuePrefix(std::move(prefix.left), std::move(slot.expression()));
  ++slot.depth;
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
FunctionFrame newFrame(const FunctionPrototype& function, std::string path,
                       std::vector<std::string> upvalueNames) {
  FunctionFrame frame;
  frame.function = &function;
  frame.name = path.empty() ? "main function" : "function " + path;
  frame.path = std::move(path);
  frame.upvalueNames = std::move(upvalueNames);
  size_t params = function.numParams > 0 ? static_cast<size_t>(function.numParams) : 0;
  size_t locals = params + (function.isVararg ? 1 : 0);
  frame.valueStack.reserve(64);  // compiled functions rarely need more
  for (size_t i = 0; i < locals; ++i) {
    std::string local = i < function.localVars.size() && function.localVars[i].startPc == 0
                            ? function.localVars[i].name
                        : i == params ? "arg"
                                      : unnamedLocal(frame, i);
    frame.valueStack.emplace_back(Expression(NameExpr{local}));
    frame.localNames.push_back(std::move(local));
    frame.localDeclaredAt.push_back({});  // in no block of the function
  }
  return frame;
}

// One walk over the function's code, on the innermost frame, with a jump
// plan of the given rules. failedHere tells a failure of this function's
// own code from one of a function nested in it. False, with nothing
// walked, where the plan is one that an earlier walk failed with.
bool walkOnce(DecoderState& state, const FunctionPrototype& function, PlanRules rules,
              bool& failedHere) {
  PcScope scope;
  BlockContext* start = state.currentBlock;
  const auto size = static_cast<int32_t>(function.code.size());
  start->endPc = size - 1;
  LocalStarts starts(function);
  const bool streams = state.finishedStatement && state.frames.size() == 1;
  size_t checkedSize = 0;
  uint32_t opcode = 0;
  try {
    std::optional<JumpPlan> plan;
    try {
      plan.emplace(function, rules, &state.frame().upvalueNames);
    } catch (const PlacedFailure& failure) {
      currentPc = failure.pc() >= 0 && failure.pc() < size ? failure.pc() : 0;
      opcode = size > 0 ? OP(function.code[static_cast<size_t>(currentPc)]) : op::END;
      throw;
    }
    if (plan->readsAsEarlier()) return false;
    FunctionFrame& frame = state.frame();
    frame.plan = &*plan;
    frame.localStarts = &starts;
    frame.tests.resize(plan->groupCount());
    for (; currentPc < size; ++currentPc) {
      const uint32_t* word = &function.code[static_cast<size_t>(currentPc)];
      opcode = OP(*word);
      OpcodeHandler handler = opcodeHandlers[opcode];
      if (!handler) {
        std::printf("DEBUG: No action for %d (%s) in table\n", static_cast<int>(opcode),
                    std::string(opcodeNames[opcode]).c_str());
        break;
      }
      // A rest that is an and/or value of its own joins once that value
      // is complete; one that ends inside a value, before.
      int value = plan->valueEndingAt(currentPc);
      auto restEndsHere = [&](bool valueDone) {
        const FunctionFrame::ValuePrefix* p = frame.innerPrefix();
        return p && p->pc == currentPc &&
               (valueDone || value < 0 || p->restPc != plan->group(value).tests.front());
      };
      while (restEndsHere(false)) joinPrefix(frame);
      if (!plan->isDead(currentPc) && currentPc != frame.skipPc) {
        if (value >= 0) completeValue(state, value);
        while (restEndsHere(true)) joinPrefix(frame);
        if (frame.pending && !continuesAssignment(frame, *word)) finishAssignment(state);
        if (currentPc != 0) {
          std::vector<std::string> names = starts.startingAt(currentPc);
          if (!names.empty()) declareLocals(state, std::move(names));
        }
        openLoopsAt(state, currentPc);
        // Nothing but locals on the stack: what was taken went into
        // statements, and what is pushed next nests in none of it.
        if (frame.valueStack.size() <= frame.localCount()) frame.takenDepth = 0;
        handler(state, word, function);
      }
      closeBlocksEndingAt(state, currentPc);
      if (streams && state.currentBlock == start) handOverFinished(state, *start, checkedSize);
    }
    if (frame.pending) finishAssignment(state);
    declareUnnamedLocals(state, frame.valueStack.size());
    closeOpenBlocks(state, start);
  } catch (const DecodeError&) {
    throw;  // from a nested function, already placed
  } catch (const DecodeFailure&) {
    failedHere = true;
    rethrowWithPlace(state.frame().name, opcode);
  } catch (const std::bad_variant_access&) {
    failedHere = true;
    rethrowWithPlace(state.frame().name, opcode);
  }
  return true;
}

// The walk, with a strict jump plan first. Where that fails in the
// function's own code, the walk begins again with a loose plan, which
// decodes more of the forms the compiler folds constants into but reads
// some plain ones less plainly, and then with one that matches the JMPs
// over else parts otherwise, then with one that lets a part of a
// condition be negated, and last with one that reads more JMPs as breaks
// the compiler sent tests on through, alone and with the loose plan, and
// then with ones that read the loops at one head, the owners of JMPs over
// else parts and the breaks of loops inside otherwise; a failure of all
// reports the first one.
void walk(DecoderState& state, const FunctionPrototype& function) {
  BlockContext* start = state.currentBlock;
  bool failedHere = false;
  if (auto known = state.planRules.find(&function); known != state.planRules.end()) {
    walkOnce(state, function, known->second, failedHere);
    return;
  }
  std::exception_ptr strictFailure;
  try {
    walkOnce(state, function, PlanRules::kStrict, failedHere);
    return;
  } catch (const DecodeError&) {
    if (!failedHere) throw;
    strictFailure = std::current_exception();
  }
  const bool streams = state.finishedStatement && state.frames.size() == 1;
  for (PlanRules rules :
       {PlanRules::kLoose, PlanRules::kFarElse, PlanRules::kNegated, PlanRules::kSentOn,
        PlanRules::kLooseSentOn, PlanRules::kStrictNegated, PlanRules::kBodyRepeat,
        PlanRules::kBreakOwners, PlanRules::kNegatedBreakOwners, PlanRules::kElseOverBreaks}) {
    if (streams && state.discardFinished) state.discardFinished();
    // The failure was this function's: its frame is the innermost still.
    FunctionFrame& frame = state.frame();
    frame = newFrame(function, std::move(frame.path), std::move(frame.upvalueNames));
    state.currentBlock = start;
    start->statements.clear();
    start->child = nullptr;
    start->tailDo = false;
    failedHere = false;
    try {
      if (!walkOnce(state, function, rules, failedHere)) continue;
      state.planRules.emplace(&function, rules);
      return;
    } catch (const DecodeError&) {
      if (!failedHere) std::rethrow_exception(strictFailure);
    }
  }
  std::rethrow_exception(strictFailure);
}

}  // namespace

void decodeFunction(DecoderState& state, const FunctionPrototype& function) {
  state.frames.push_back(newFrame(function, "", {}));
  walk(state, function);
  state.frames.pop_back();
}

FunctionExpr decodeNestedFunction(DecoderState& state, const FunctionPrototype& function,
                                  std::string path, std::vector<std::string> upvalueNames) {
  state.openChildBlock();
  BlockContext* block = state.currentBlock;
  state.frames.push_back(newFrame(function, std::move(path), std::move(upvalueNames)));
  size_t params = function.numParams > 0 ? static_cast<size_t>(function.numParams) : 0;
  std::vector<std::string> paramNames(state.frame().localNames.begin(),
                                      state.frame().localNames.begin() + static_cast<long>(params));
  walk(state, function);
  state.frames.pop_back();
  state.currentBlock = block->parent;
  return FunctionExpr{std::move(block->statements), std::move(paramNames), function.isVararg};
}
