#ifndef UNCHUNK_DECODER_DECODER_STATE_H
#define UNCHUNK_DECODER_DECODER_STATE_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "syntax/statement.h"

// One open block of the function being decoded: its simulated value stack,
// the statements built in it, and the action pending at endPc.
struct BlockContext {
  BlockContext* child = nullptr;   // the child opened most recently
  BlockContext* parent = nullptr;  // null for the root
  int32_t endPc = 0;               // the action fires after this pc's handler
  bool endsBranch = false;         // becomes the last branch body of the parent's if
  bool addsElse = false;           // ... after an else branch is appended
  bool endsShortCircuit = false;   // the top joins the operator beneath it
  std::vector<StackSlot> valueStack;
  std::vector<Statement> statements;

  void pushSlot(StackSlot slot) { valueStack.push_back(std::move(slot)); }
  // Both throw DecodeFailure on an empty stack.
  StackSlot& topSlot();
  void popSlot();
  // The top slot's Expression, moved out, and the slot popped; throws
  // DecodeFailure when the stack is empty or the slot holds a Statement.
  Expression takeExpression();
  void appendStatement(Statement statement) { statements.push_back(std::move(statement)); }
};

// The decoder's state: the block handlers work on. It owns every block of
// the run, so a block stays readable through its parent's child link.
struct DecoderState {
  DecoderState();
  DecoderState(const DecoderState&) = delete;
  DecoderState& operator=(const DecoderState&) = delete;

  BlockContext* currentBlock = nullptr;
  std::string functionName = "main function";  // for messages

  void openChildBlock();
  void returnToParent();

 private:
  std::deque<BlockContext> blocks_;  // a deque keeps the blocks in place
};

// The index within code of the instruction whose handler is running.
extern int32_t currentPc;

#endif
