#ifndef UNCHUNK_DECODER_SCOPE_H
#define UNCHUNK_DECODER_SCOPE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/decoder_state.h"

// Where statements end and locals begin. Between statements the Lua 4.0
// stack holds exactly the active locals, so a value that stays in its slot
// after its statement is a local; the debug records, where the chunk has
// them, name it and say where its scope begins.

// The local records in the order their scopes begin, read with a cursor as
// the pc advances, so that each record is looked at once.
class LocalStarts {
 public:
  explicit LocalStarts(const FunctionPrototype& function);
  // The names of the records whose scope begins at pc, in record order.
  std::vector<std::string> startingAt(int32_t pc);
  // How many records begin at pc, a pc not passed yet.
  size_t countStartingAt(int32_t pc) const;

 private:
  const std::vector<LocalVarInfo>& locals_;
  std::vector<size_t> order_;
  size_t next_ = 0;
};

// Declares locals over the lowest undeclared slots with one statement,
// `local names = values`.
void declareLocals(DecoderState& state, std::vector<std::string> names);

// The name of a local without record: "local" and its slot.
std::string unnamedLocal(const FunctionFrame& frame, size_t slot);

// Declares the undeclared slots below upTo as locals named by their slot.
// takesDiscarded: the values a list had beyond its names are theirs (else
// they belong to a statement above them, an assignment).
void declareUnnamedLocals(DecoderState& state, size_t upTo, bool takesDiscarded = true);

// The name of local slot n, declaring it first when a chunk without
// records reads a slot no statement declared.
const std::string& localName(DecoderState& state, uint32_t n, bool takesDiscarded = true);

// True when the instruction goes on with the assignment whose stores have
// begun: another store, or the POP of the tables and keys it used.
bool continuesAssignment(const FunctionFrame& frame, uint32_t word);

// Whether values left on the stack after the instruction word (dropped by
// a POP or below a call whose results are dropped) belong to a list still
// being built, rather than being locals. With debug data the records have
// declared every local; without, the list shows in what follows: its
// stores, after the POP of any further values.
bool valuesOfAListGoOn(const uint32_t* word, const FunctionPrototype& function);

// Appends the assignment whose stores are done, after declaring as locals
// the values that stayed below it.
void finishAssignment(DecoderState& state);

// Ends the scope of the last count locals: their statements since the
// first of them was declared become a do block.
void endLocalScopes(DecoderState& state, size_t count);

#endif
