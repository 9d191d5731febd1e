#ifndef UNCHUNK_DECODER_BLOCKS_H
#define UNCHUNK_DECODER_BLOCKS_H

#include <cstdint>

#include "decoder/decoder_state.h"

// The blocks of ifs and loops: where they open, where they end, and what
// their end builds. A jump to a JMP goes where that JMP goes (the compiler
// sends it there), so an end is found by where jumps end up, not only by
// where they point.

// Opens the then part of an if whose last test is the jump at testPc, and
// its else part when the then part ends in a JMP over one.
void openIf(DecoderState& state, Expression condition, int32_t testPc, int32_t falseTarget);

// Opens the else part of `if 1 then S else ... end`, S being the block's
// last statement: the JMP at jumpPc skips the else part as the JMP that
// ends a then part does. False unless S ends its block or is a loop whose
// jumps the compiler sent on through that JMP.
// So does the first JMP of an else part whose if's test the compiler sent
// on through it (no jump lands on it): it ends the empty then part of
// `if 1 then else ... end`.
bool openElseOfTrue(DecoderState& state, int32_t jumpPc, int32_t target);

// Opens the loops that begin at pc, outermost first.
void openLoopsAt(DecoderState& state, int32_t pc);

// Closes the blocks whose last pc is pc, innermost first.
void closeBlocksEndingAt(DecoderState& state, int32_t pc);

// Closes what is still open below start when a walk stops early.
void closeOpenBlocks(DecoderState& state, const BlockContext* start);

// True when the JMP at pc leaves the innermost loop that is open.
bool isBreak(const DecoderState& state, int32_t pc);

// True when the instruction word pops count slots for the break after it;
// the PUSHNIL after the break that counts them back in is skipped then.
bool beforeBreak(DecoderState& state, const uint32_t* word, const FunctionPrototype& function,
                 uint32_t count);

// How many slots the PUSHNIL after a break right after word counts back
// in: the pops of that break. 0 where no break follows.
uint32_t popsOfBreakAfter(const DecoderState& state, const uint32_t* word,
                          const FunctionPrototype& function);

#endif
