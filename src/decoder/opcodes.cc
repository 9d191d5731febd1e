/*
 * Two tables indexed by opcode number give an instruction its mnemonic and the handler that
 * executes it symbolically. A separate search over the names turns a mnemonic back into its
 * number.
 */
#include "decoder/opcodes.h"

#include "decoder/handlers/handlers.h"

void noOpHandler(DecoderState&, const uint32_t*, const FunctionPrototype&) {}

// Position is the only link to op::Opcode, so a name inserted or moved here mislabels the ones
// after it: SETTABLE is the 21st entry because its opcode is 20.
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

const std::array<OpcodeHandler, 64> opcodeHandlers = []() constexpr {
  // Value-initialization makes the entries not assigned below nullptr, so check an entry before
  // calling it.
  std::array<OpcodeHandler, 64> t{};
  t[op::END] = noOpHandler;  // the implicit return yields nothing
  t[op::RETURN] = returnValues;
  t[op::CALL] = call;
  t[op::TAILCALL] = tailCall;
  t[op::PUSHNIL] = pushNil;
  t[op::POP] = pop;
  t[op::PUSHINT] = pushInt;
  t[op::PUSHSTRING] = pushString;
  t[op::PUSHNUM] = pushNumber;
  t[op::PUSHNEGNUM] = pushNumber;
  t[op::PUSHUPVALUE] = pushUpvalue;
  t[op::GETLOCAL] = getLocal;
  t[op::GETGLOBAL] = getGlobal;
  t[op::GETTABLE] = getTable;
  t[op::GETDOTTED] = getDotted;
  t[op::GETINDEXED] = getIndexed;
  t[op::PUSHSELF] = pushSelf;
  t[op::CREATETABLE] = createTable;
  t[op::SETLOCAL] = setLocal;
  t[op::SETGLOBAL] = setGlobal;
  t[op::SETTABLE] = setTable;
  t[op::SETLIST] = setList;
  t[op::SETMAP] = setMap;
  // Operators sharing a handler can be told apart by the opcode in the instruction word, which the
  // handler receives.
  t[op::ADD] = binaryOperator;
  t[op::ADDI] = addConstant;
  t[op::SUB] = binaryOperator;
  t[op::MULT] = binaryOperator;
  t[op::DIV] = binaryOperator;
  t[op::POW] = binaryOperator;
  t[op::CONCAT] = concat;
  t[op::MINUS] = unaryOperator;
  t[op::NOT] = unaryOperator;
  // Relies on the conditional jumps being consecutive in the enum, 32 to 41; JMP follows at 42
  // with its own handler.
  for (uint32_t o = op::JMPNE; o <= op::JMPONF; ++o) t[o] = conditionalJump;
  t[op::JMP] = jump;
  t[op::PUSHNILJMP] = pushNilJump;
  t[op::FORPREP] = forPrepare;
  t[op::FORLOOP] = forLoop;
  t[op::LFORPREP] = forPrepare;
  t[op::LFORLOOP] = forLoop;
  t[op::CLOSURE] = closure;
  return t;
}();

int opcodeOf(std::string_view mnemonic) {
  // Unnamed entries are skipped, otherwise an empty mnemonic would match entry 49 and return 49
  // instead of -1.
  for (size_t i = 0; i < opcodeNames.size(); ++i)
    if (!opcodeNames[i].empty() && opcodeNames[i] == mnemonic) return static_cast<int>(i);
  return -1;
}
