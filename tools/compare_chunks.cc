// compare_chunks A B: exit 0 when two compiled chunks hold the same code,
// function by function; else prints the first difference and exits 1.
// Debug data, lineDefined and maxStackSize are not compared, and two
// encodings the tool writes on purpose count as the same code:
// obj:m(...) and obj.m(obj, ...) where obj is a name or an access path,
// and the test of x as `nil ~= x` (or `nil == x`) and as x.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "chunk/chunk_reader.h"
#include "decoder/instruction.h"
#include "decoder/opcodes.h"
#include "decoder/jump_plan.h"
#include "driver/run.h"

namespace {

// An instruction with its jump, if any, as an absolute target, so that
// code of different lengths can be compared.
struct Canonical {
  uint32_t opcode = 0;
  uint32_t argument = 0;  // U, which holds A and B too; 0 for jumps
  int64_t target = -1;
  bool operator==(const Canonical&) const = default;
};

// Values pushed minus values popped, for the instructions an access path
// is made of; 0 stands for "not part of an access path".
int accessPathEffect(uint32_t w) {
  switch (OP(w)) {
    case op::GETGLOBAL: case op::GETLOCAL: case op::PUSHUPVALUE: case op::PUSHSTRING:
    case op::PUSHINT: case op::PUSHNUM: case op::PUSHNEGNUM:
      return 1;
    case op::GETDOTTED: case op::GETINDEXED:
      return 2;  // stands for 0: replaces its table
    case op::GETTABLE:
      return -1;
    default:
      return 0;
  }
}

// The first pc of the access path whose value is on top before pc, or -1.
long receiverStart(const std::vector<uint32_t>& code, size_t pc) {
  int depth = 0;
  for (size_t i = pc; i-- > 0;) {
    int effect = accessPathEffect(code[i]);
    if (effect == 0) return -1;
    depth += effect == 2 ? 0 : effect;
    if (depth == 1 && effect == 1) return static_cast<long>(i);
  }
  return -1;
}

// The lowest stack level the instruction reads or writes, from the depth
// before it.
int64_t lowestTouched(uint32_t w, int64_t before) {
  switch (OP(w)) {
    case op::CALL: return A(w);
    case op::TAILCALL: return B(w);
    case op::RETURN: return U(w);
    case op::SETTABLE: return before - A(w);
    case op::SETLIST: return before - B(w) - 1;
    case op::SETMAP: return before - 2 * int64_t{U(w)} - 1;
    case op::CONCAT: case op::POP: return before - U(w);
    case op::CLOSURE: return before - B(w);
    case op::GETTABLE: case op::ADD: case op::SUB: case op::MULT: case op::DIV: case op::POW:
    case op::JMPNE: case op::JMPEQ: case op::JMPLT: case op::JMPLE: case op::JMPGT: case op::JMPGE:
      return before - 2;
    case op::GETDOTTED: case op::GETINDEXED: case op::PUSHSELF: case op::SETLOCAL:
    case op::SETGLOBAL: case op::ADDI: case op::MINUS: case op::NOT: case op::JMPT: case op::JMPF:
    case op::JMPONT: case op::JMPONF:
      return before - 1;
    case op::FORLOOP: case op::LFORLOOP: return before - 3;
    default: return before;
  }
}

// `nil == x` and `nil ~= x` as tests of x: a comparison with a nil that
// a PUSHNIL left as its left operand becomes JMPF or JMPT, and the nil
// goes. Returns the code with the PUSHNIL counts lowered; a count of 0
// marks an instruction that is gone.
std::vector<uint32_t> withoutNilComparisons(std::vector<uint32_t> code, int64_t params) {
  std::vector<int64_t> before(code.size() + 1);
  before[0] = params;
  for (size_t pc = 0; pc < code.size(); ++pc) before[pc + 1] = compilerDepthAfter(code[pc], before[pc]);
  std::vector<uint32_t> original = code;
  for (size_t pc = 0; pc < code.size(); ++pc) {
    uint32_t opcode = OP(original[pc]);
    if (opcode != op::JMPEQ && opcode != op::JMPNE) continue;
    int64_t left = before[pc] - 2;
    for (size_t i = pc; i-- > 0;) {
      if (lowestTouched(original[i], before[i]) > left) continue;
      if (OP(original[i]) == op::PUSHNIL && before[i] <= left && left < before[i + 1] &&
          U(code[i]) > 0) {
        code[i] = op::PUSHNIL | (U(code[i]) - 1) << 6;
        code[pc] = (opcode == op::JMPEQ ? op::JMPF : op::JMPT) | (code[pc] & ~0x3Fu);
        // Calls in the right operand find their function one slot lower.
        for (size_t j = i + 1; j < pc; ++j)
          if (OP(code[j]) == op::CALL && A(original[j]) > left)
            code[j] = op::CALL | (A(code[j]) - 1) << 15 | B(code[j]) << 6;
      }
      break;
    }
  }
  return code;
}

std::vector<Canonical> canonical(const std::vector<uint32_t>& input, int64_t params) {
  std::vector<uint32_t> code = withoutNilComparisons(input, params);
  std::vector<Canonical> out;
  std::vector<size_t> newPc(code.size() + 1);
  std::vector<std::pair<size_t, size_t>> jumps;  // (index in out, old target)
  auto emit = [&](uint32_t w, size_t pc) {
    Canonical c{OP(w), isJump(OP(w)) ? 0 : U(w), -1};
    if (isJump(OP(w))) jumps.emplace_back(out.size(), static_cast<size_t>(static_cast<int64_t>(pc) + 1 + S(w)));
    out.push_back(c);
  };
  for (size_t pc = 0; pc < code.size(); ++pc) {
    newPc[pc] = out.size();
    if (OP(code[pc]) == op::PUSHNIL && U(code[pc]) == 0) continue;
    long start = OP(code[pc]) == op::PUSHSELF ? receiverStart(code, pc) : -1;
    if (start < 0) {
      emit(code[pc], pc);
      continue;
    }
    out.push_back(Canonical{op::GETDOTTED, U(code[pc]), -1});
    for (size_t i = static_cast<size_t>(start); i < pc; ++i) emit(code[i], i);
  }
  newPc[code.size()] = out.size();
  for (auto [index, target] : jumps)
    out[index].target = target < newPc.size() ? static_cast<int64_t>(newPc[target]) : -2;
  return out;
}

std::string describe(const Canonical& c) {
  std::string text(opcodeNames[c.opcode]);
  if (c.target >= 0) return text + " to " + std::to_string(c.target);
  return text + " " + std::to_string(c.argument);
}

bool same(const FunctionPrototype& a, const FunctionPrototype& b, const std::string& name) {
  auto differ = [&](const std::string& what) {
    std::printf("%s: %s differ\n", name.c_str(), what.c_str());
    return false;
  };
  if (a.numParams != b.numParams) return differ("parameter counts");
  if (a.isVararg != b.isVararg) return differ("vararg flags");
  if (a.stringConstants != b.stringConstants) return differ("string constants");
  if (a.numberConstants != b.numberConstants) return differ("number constants");
  if (a.nestedPrototypes.size() != b.nestedPrototypes.size()) return differ("nested function counts");
  int64_t params = std::max(a.numParams, 0) + (a.isVararg ? 1 : 0);
  std::vector<Canonical> ca = canonical(a.code, params), cb = canonical(b.code, params);
  size_t n = ca.size() < cb.size() ? ca.size() : cb.size();
  for (size_t i = 0; i < n; ++i)
    if (!(ca[i] == cb[i]))
      return differ("instructions " + std::to_string(i) + " (" + describe(ca[i]) + " / " +
                    describe(cb[i]) + ")");
  if (ca.size() != cb.size()) return differ("code lengths");
  for (size_t i = 0; i < a.nestedPrototypes.size(); ++i)
    if (!same(a.nestedPrototypes[i], b.nestedPrototypes[i], name + "." + std::to_string(i)))
      return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: compare_chunks A B\n");
    return 2;
  }
  try {
    Chunk a = loadChunk(readWholeFile(argv[1]));
    Chunk b = loadChunk(readWholeFile(argv[2]));
    return same(a.mainFunction, b.mainFunction, "main") ? 0 : 1;
  } catch (const LoadError& e) {
    std::printf("%s\n", e.what());
    return 2;
  }
}
