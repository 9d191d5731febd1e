#ifndef UNCHUNK_DECODER_OPCODES_H
#define UNCHUNK_DECODER_OPCODES_H

#include <array>
#include <cstdint>
#include <string_view>

// The Lua 4.0 opcodes, by number.
namespace op {
enum Opcode : uint32_t {
  END, RETURN, CALL, TAILCALL, PUSHNIL, POP, PUSHINT, PUSHSTRING, PUSHNUM, PUSHNEGNUM,
  PUSHUPVALUE, GETLOCAL, GETGLOBAL, GETTABLE, GETDOTTED, GETINDEXED, PUSHSELF, CREATETABLE,
  SETLOCAL, SETGLOBAL, SETTABLE, SETLIST, SETMAP, ADD, ADDI, SUB, MULT, DIV, POW, CONCAT,
  MINUS, NOT, JMPNE, JMPEQ, JMPLT, JMPLE, JMPGT, JMPGE, JMPT, JMPF, JMPONT, JMPONF, JMP,
  PUSHNILJMP, FORPREP, FORLOOP, LFORPREP, LFORLOOP, CLOSURE,
};
}  // namespace op

struct DecoderState;
struct FunctionPrototype;

// Executes one instruction symbolically on the decoder state.
using OpcodeHandler = void (*)(DecoderState& state, const uint32_t* word,
                               const FunctionPrototype& function);

void noOpHandler(DecoderState& state, const uint32_t* word, const FunctionPrototype& function);

// Indexed by opcode (0 to 63). Opcodes 49 to 63 have no name (the empty
// text) and no handler (nullptr).
extern const std::array<std::string_view, 64> opcodeNames;
extern const std::array<OpcodeHandler, 64> opcodeHandlers;

// The opcode of a mnemonic, or -1.
int opcodeOf(std::string_view mnemonic);

#endif
