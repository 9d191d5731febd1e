#ifndef UNCHUNK_DECODER_DECODER_STATE_H
#define UNCHUNK_DECODER_DECODER_STATE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chunk/chunk.h"
#include "syntax/statement.h"

class JumpPlan;
enum class PlanRules : uint8_t;
class LocalStarts;

// A test of a condition, taken off the stack by its jump.
struct TestOperands {
  uint32_t opcode = 0;
  std::vector<Expression> operands;  // last operand first
};

// One open block of the function being decoded: the statements built in
// it and what its end completes. Blocks share their function's stack.
struct BlockContext {
  enum Kind : uint8_t { kFunction, kThen, kElse, kWhile, kRepeat, kNumericFor, kGenericFor };
  Kind kind = kFunction;
  BlockContext* child = nullptr;   // the child opened most recently
  BlockContext* parent = nullptr;  // null for the root
  int32_t endPc = -1;      // the last pc of the block: it closes after that pc's handler
  int32_t elseEndPc = -1;  // kThen with an else part: the else part's last pc
  int loop = -1;           // kWhile, kRepeat: the loop in the function's jump plan
  const BlockContext* enclosingLoop = nullptr;  // the innermost loop block around, this one too; null in none
  size_t loopBase = 0;     // for loops: the number of locals before the loop's own
  // Loops: the statement the body completes (held apart: most blocks are
  // no loops, and an elseif chain opens two blocks a branch).
  std::unique_ptr<Statement> loopStatement;
  bool tailDo = false;     // the last statement is a do block its block's end closed
  std::vector<Statement> statements;

  // A return or a break ends its block in Lua: one that more statements
  // follow was written in a do block of its own.
  void appendStatement(Statement statement) {
    if (!statements.empty() && endsBlock(statements.back())) {
      DoStatement block;
      block.body.push_back(std::move(statements.back()));
      statements.back() = std::move(block);
    }
    statements.push_back(std::move(statement));
    tailDo = false;
  }
  static bool isLoop(Kind kind) {
    return kind == kWhile || kind == kRepeat || kind == kNumericFor || kind == kGenericFor;
  }
  static bool endsBlock(const Statement& s) {
    return s.is<ReturnStatement>() || s.is<TailCallStatement>() || s.is<BreakStatement>();
  }
};

// An assignment whose stores have begun: targets and values in the order
// the stores pop them, the last target first.
struct PendingAssignment {
  std::vector<Expression> targets;
  std::vector<Expression> values;
};

// The function being decoded: its stack, which mirrors the Lua 4.0 stack
// slot for slot, and its locals, which live in the lowest slots.
struct FunctionFrame {
  const FunctionPrototype* function = nullptr;
  const JumpPlan* plan = nullptr;
  LocalStarts* localStarts = nullptr;
  std::vector<std::vector<TestOperands>> tests;  // by jump group
  // The left part of `(x or 1) and rest` once its tests are taken: it
  // joins the value in slot before the instruction at pc. The rest may
  // hold a value of that kind itself, whose prefix comes after.
  struct ValuePrefix {
    int32_t pc = -1;
    size_t slot = 0;
    Expression left;
    int32_t restPc = -1;  // where the rest begins
  };
  std::vector<ValuePrefix> prefixes;
  const ValuePrefix* innerPrefix() const { return prefixes.empty() ? nullptr : &prefixes.back(); }
  int32_t skipPc = -1;  // dead code after a break
  // The nils a break's PUSHNIL counts back in, where the locals of the
  // statement after it joined their PUSHNIL to it: those never run.
  int32_t deadNilsPc = -1;
  uint32_t deadNils = 0;
  // What the check that a stretch ending in the JMP at end holds its
  // jumps found so far, walking back from end: an elseif chain at the end
  // of a loop body asks it of one end once for each branch.
  struct HeldJumps {
    const JumpPlan* plan = nullptr;
    const BlockContext* loop = nullptr;  // the loop whose breaks leave
    int32_t end = -1;
    int32_t walked = -1;                    // the lowest pc walked
    std::unordered_set<int32_t> through;    // the targets of the JMPs walked
    int32_t highestPast = -1;               // the highest jump walked that leaves past end
    std::vector<int32_t> lowestBack;        // [end - pc]: the lowest target of those at pc or above that leave back
    int32_t loopEnd = -1;                   // the last pc of loop when it was cached
    // By end, the highest jump that leaves past it, where a walk met one:
    // no stretch from below that holds its jumps, whatever its start.
    std::unordered_map<int32_t, int32_t> pastOf;
  };
  mutable HeldJumps heldJumps;  // a cache only
  std::string path;  // "" for the main function, "0.2" for the third function of the first
  std::string name;  // for messages: "main function", "function 0.2"
  std::vector<std::string> upvalueNames;

  std::vector<StackSlot> valueStack;
  std::vector<std::string> localNames;  // of the declared locals, by slot
  // Where each declared local's statement stands in its block, so that
  // the end of its scope can close a do block there.
  struct Declaration {
    const BlockContext* block = nullptr;  // none for parameters and loop locals
    size_t index = 0;
    bool operator==(const Declaration&) const = default;
  };
  std::vector<Declaration> localDeclaredAt;
  std::optional<PendingAssignment> pending;
  // Values beyond the names of a list being built, which the statement
  // that ends the list writes after its own: values popped unused, and
  // calls whose results are dropped.
  struct Discarded {
    Expression value;
    bool isCall = false;
  };
  std::vector<Discarded> discarded;

  // The deepest value taken since the last push: a value built from taken
  // ones nests one level deeper.
  uint32_t takenDepth = 0;

  size_t localCount() const { return localNames.size(); }

  void push(Expression value, StackSlot::Role role = StackSlot::kValue);
  // The slot at index (0 is the frame's bottom); throws DecodeFailure past the top.
  StackSlot& slot(size_t index);
  StackSlot& top();
  // The top slot's value, popped; throws DecodeFailure on an empty stack or
  // a slot that holds no single value.
  Expression takeValue();
  // The top n values, popped, deepest first.
  std::vector<Expression> takeValues(size_t n);
  // The same, moved onto the end of out.
  void appendTopValues(size_t n, std::vector<Expression>& out);
  void pop();

 private:
  void checkTakeable(size_t index) const;
};

// The decoder's state: the current block, which handlers append to, and
// the frames of the functions being decoded, innermost last. It owns every
// block of the run, so that a block stays readable through its parent.
struct DecoderState {
  DecoderState();
  DecoderState(const DecoderState&) = delete;
  DecoderState& operator=(const DecoderState&) = delete;

  BlockContext* currentBlock = nullptr;
  std::deque<FunctionFrame> frames;
  // When set, receives the main function's top-level statements, in order,
  // as soon as nothing the decoder meets later can change them; they leave
  // the block then, so that a long chunk need not be held whole.
  std::function<void(Statement&&)> finishedStatement;
  // When set, tells that receiver to forget what it was given: the main
  // function's walk begins again.
  std::function<void()> discardFinished;
  // The functions that decoded only with other than strict plan rules: a
  // function walked again with the one around it goes straight to those,
  // so that nested functions cost no more walks the deeper they lie.
  std::unordered_map<const FunctionPrototype*, PlanRules> planRules;

  FunctionFrame& frame() { return frames.back(); }
  void openChildBlock();
  void openChildBlock(BlockContext::Kind kind, int32_t endPc);
  void returnToParent();

 private:
  std::deque<BlockContext> blocks_;  // a deque keeps the blocks in place
};

// The index within code of the instruction whose handler is running.
extern int32_t currentPc;

#endif
