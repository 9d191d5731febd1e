#ifndef UNCHUNK_DECODER_DECODER_STATE_H
#define UNCHUNK_DECODER_DECODER_STATE_H

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "chunk/chunk.h"
#include "syntax/statement.h"

// One open block: the statements built in it and the action pending at
// endPc. Blocks share the value stack of their function.
struct BlockContext {
  BlockContext* child = nullptr;   // the child opened most recently
  BlockContext* parent = nullptr;  // null for the root
  int32_t endPc = 0;               // the action fires after this pc's handler
  bool endsBranch = false;         // becomes the last branch body of the parent's if
  bool addsElse = false;           // ... after an else branch is appended
  bool endsShortCircuit = false;   // the top joins the operator beneath it
  std::vector<Statement> statements;

  void appendStatement(Statement statement) { statements.push_back(std::move(statement)); }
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
  std::string name;  // for messages: "main function", "function 0.2"
  std::vector<std::string> upvalueNames;

  std::vector<StackSlot> valueStack;
  std::vector<std::string> localNames;  // of the declared locals, by slot
  // Where each declared local's statement stands in its block, so that
  // the end of its scope can close a do block there.
  std::vector<size_t> localDeclaredAt;
  std::optional<PendingAssignment> pending;
  // Values beyond the names of a list being built, which the statement
  // that ends the list writes after its own: values popped unused, and
  // calls whose results are dropped.
  struct Discarded {
    Expression value;
    bool isCall = false;
  };
  std::vector<Discarded> discarded;

  size_t localCount() const { return localNames.size(); }

  void push(Expression value, StackSlot::Role role = StackSlot::kValue);
  // The slot at index (0 is the frame's bottom); throws DecodeFailure past the top.
  StackSlot& slot(size_t index);
  StackSlot& top();
  // The top slot's value, popped; throws DecodeFailure on an empty stack or
  // a slot that holds no single value.
  Expression takeValue();
  void pop();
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

  FunctionFrame& frame() { return frames.back(); }
  void openChildBlock();
  void returnToParent();

 private:
  std::deque<BlockContext> blocks_;  // a deque keeps the blocks in place
};

// The index within code of the instruction whose handler is running.
extern int32_t currentPc;

#endif
