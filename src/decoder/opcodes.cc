#include "decoder/opcodes.h"

void noOpHandler(DecoderState&, const uint32_t*, const FunctionPrototype&) {}

const std::array<std::string_view, 64> opcodeNames = {
    "END",        "RETURN",      "CALL",      "TAILCALL",   "PUSHNIL",  "POP",
    "PUSHINT",    "PUSHSTRING",  "PUSHNUM",   "PUSHNEGNUM", "PUSHUPVALUE",
    "GETLOCAL",   "GETGLOBAL",   "GETTABLE",  "GETDOTTED",  "GETINDEXED",
    "PUSHSELF",   "CREATETABLE", "SETLOCAL",  "SETGLOBAL",  "SETTABLE", "SETLIST",
    "SETMAP",     "ADD",         "ADDI",      "SUB",        "MULT",     "DIV",
    "POW",        "CONCAT",      "MINUS",     "NOT",        "JMPNE",    "JMPEQ",
    "JMPLT",      "JMPLE",       "JMPGT",     "JMPGE",      "JMPT",     "JMPF",
    "JMPONT",     "JMPONF",      "JMP",       "PUSHNILJMP", "FORPREP",  "FORLOOP",
    "LFORPREP",   "LFORLOOP",    "CLOSURE",
};

// Handlers arrive opcode by opcode; until then the loop reports the opcode.
const std::array<OpcodeHandler, 64> opcodeHandlers = []() constexpr {
  std::array<OpcodeHandler, 64> table{};
  table[0] = noOpHandler;   // END: the implicit return yields nothing
  table[10] = noOpHandler;  // PUSHUPVALUE
  table[43] = noOpHandler;  // PUSHNILJMP
  return table;
}();

int opcodeOf(std::string_view mnemonic) {
  for (size_t i = 0; i < opcodeNames.size(); ++i)
    if (!opcodeNames[i].empty() && opcodeNames[i] == mnemonic) return static_cast<int>(i);
  return -1;
}
