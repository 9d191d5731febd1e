#ifndef UNCHUNK_DECODER_HANDLERS_HANDLERS_H
#define UNCHUNK_DECODER_HANDLERS_HANDLERS_H

#include <cstdint>
#include <string>

#include "chunk/chunk.h"
#include "decoder/decoder_state.h"

// The opcode handlers, by the kind of instruction they execute. Each takes
// its operands off the function's value stack and pushes its result, or
// appends the statement it completes.

#define UNCHUNK_HANDLER(name) \
  void name(DecoderState& state, const uint32_t* word, const FunctionPrototype& function)

// The pc of the instruction word in the function's code.
inline int32_t pcOf(const uint32_t* word, const FunctionPrototype& function) {
  return static_cast<int32_t>(word - function.code.data());
}

// Constants and variable reads.
UNCHUNK_HANDLER(pushNil);
UNCHUNK_HANDLER(pop);
UNCHUNK_HANDLER(pushInt);
UNCHUNK_HANDLER(pushString);
UNCHUNK_HANDLER(pushNumber);  // PUSHNUM and PUSHNEGNUM
UNCHUNK_HANDLER(pushUpvalue);
UNCHUNK_HANDLER(getLocal);
UNCHUNK_HANDLER(getGlobal);

// Table reads.
UNCHUNK_HANDLER(getTable);
UNCHUNK_HANDLER(getDotted);
UNCHUNK_HANDLER(getIndexed);
UNCHUNK_HANDLER(pushSelf);

// Operators.
UNCHUNK_HANDLER(binaryOperator);  // ADD, SUB, MULT, DIV, POW
UNCHUNK_HANDLER(addConstant);
UNCHUNK_HANDLER(concat);
UNCHUNK_HANDLER(unaryOperator);  // MINUS, NOT

// Table constructors.
UNCHUNK_HANDLER(createTable);
UNCHUNK_HANDLER(setList);
UNCHUNK_HANDLER(setMap);

// Assignments.
UNCHUNK_HANDLER(setLocal);
UNCHUNK_HANDLER(setGlobal);
UNCHUNK_HANDLER(setTable);

// Calls and returns.
UNCHUNK_HANDLER(call);
UNCHUNK_HANDLER(tailCall);
UNCHUNK_HANDLER(returnValues);

// Jumps.
UNCHUNK_HANDLER(conditionalJump);  // JMPNE to JMPONF
UNCHUNK_HANDLER(jump);
UNCHUNK_HANDLER(pushNilJump);

// For loops.
UNCHUNK_HANDLER(forPrepare);  // FORPREP and LFORPREP
UNCHUNK_HANDLER(forLoop);     // FORLOOP and LFORLOOP

// Closures.
UNCHUNK_HANDLER(closure);

#undef UNCHUNK_HANDLER

// Constant table reads, checked against the table's size.
const std::string& stringConstant(const FunctionPrototype& function, uint32_t index);
float numberConstant(const FunctionPrototype& function, uint32_t index);

#endif
