#include "decoder/jump_plan.h"

#include <algorithm>
#include <queue>
#include <unordered_map>
#include <unordered_set>

#include "decoder/decode_error.h"
#include "decoder/instruction.h"
#include "decoder/opcodes.h"

namespace {

const uint32_t kAllResults = 255;

// How far back the search for a test that jumps into a value goes: far
// enough for any operand a person writes, and linear time however long a
// row of tests is.
const int32_t kLookBack = 256;
// How far the match of a JMP over an else part looks for an if that it
// would cross.
const int32_t kCrossReach = 256;
// JMPs back to one head tried as the end of an inner loop there.
const size_t kInnerTries = 8;

// One key for a pair of pcs (or a pc and -1), for sets and maps of pairs.
int64_t pairKey(int32_t a, int32_t b) { return int64_t{a} << 32 | static_cast<uint32_t>(b); }

}  // namespace

int64_t compilerDepthAfter(uint32_t w, int64_t before) {
  switch (OP(w)) {
    case op::RETURN: return U(w);
    case op::CALL: return A(w) + (B(w) == kAllResults ? 0 : B(w));
    case op::TAILCALL: return B(w);
    case op::PUSHNIL: return before + U(w);
    case op::POP: return before - U(w);
    case op::PUSHINT: case op::PUSHSTRING: case op::PUSHNUM: case op::PUSHNEGNUM:
    case op::PUSHUPVALUE: case op::GETLOCAL: case op::GETGLOBAL: case op::PUSHSELF:
    case op::CREATETABLE:
      return before + 1;
    case op::GETTABLE: case op::SETLOCAL: case op::SETGLOBAL: case op::ADD: case op::SUB:
    case op::MULT: case op::DIV: case op::POW: case op::JMPT: case op::JMPF: case op::JMPONT:
    case op::JMPONF:
      return before - 1;
    case op::SETTABLE: case op::SETLIST: return before - B(w);
    case op::SETMAP: return before - 2 * int64_t{U(w)};
    case op::CONCAT: return before - U(w) + 1;
    case op::JMPNE: case op::JMPEQ: case op::JMPLT: case op::JMPLE: case op::JMPGT:
    case op::JMPGE:
      return before - 2;
    case op::FORLOOP: case op::LFORLOOP: return before - 3;
    case op::LFORPREP: return before + 2;
    case op::CLOSURE: return before - B(w) + 1;
    default: return before;
  }
}

namespace {

// The lowest stack depth the instruction w reaches from the depth before
// it: what it takes off before it pushes its result.
int64_t lowestDepth(uint32_t w, int64_t before) {
  switch (OP(w)) {
    case op::CALL: case op::TAILCALL: return A(w);
    case op::GETTABLE: case op::ADD: case op::SUB: case op::MULT: case op::DIV: case op::POW:
      return before - 2;
    case op::GETDOTTED: case op::GETINDEXED: case op::PUSHSELF: case op::ADDI: case op::MINUS:
    case op::NOT: case op::LFORPREP:
      return before - 1;
    case op::CONCAT: return before - U(w);
    case op::CLOSURE: return before - B(w);
    case op::FORPREP: return before - 3;
    default: return std::min(before, compilerDepthAfter(w, before));
  }
}

}  // namespace

bool isConditionalJump(uint32_t opcode) { return opcode >= op::JMPNE && opcode <= op::JMPONF; }

bool isComparisonJump(uint32_t opcode) { return opcode >= op::JMPNE && opcode <= op::JMPGE; }

bool isJump(uint32_t opcode) {
  return isConditionalJump(opcode) || opcode == op::JMP ||
         (opcode >= op::FORPREP && opcode <= op::LFORLOOP);
}

JumpPlan::JumpPlan(const FunctionPrototype& function, PlanRules rules,
                   const std::vector<std::string>* upvalueNames)
    : function_(function),
      upvalueNames_(upvalueNames),
      loose_(rules == PlanRules::kLoose || rules == PlanRules::kNegated ||
             rules == PlanRules::kLooseSentOn),
      farElse_(rules == PlanRules::kFarElse),
      negations_(rules == PlanRules::kNegated),
      sentOn_(rules == PlanRules::kSentOn || rules == PlanRules::kLooseSentOn) {
  size_t size = function.code.size();
  groupOf_.assign(size, -1);
  forEnd_.assign(size, -1);
  valueEnding_.assign(size + 1, -1);
  dead_.assign(size, false);
  loopHead_.assign(size + 1, false);
  loopEnd_.assign(size + 1, false);
  untilTrueHead_.assign(size + 1, -1);
  localStarts_.assign(size + 1, false);
  escapeOf_.assign(size, -1);
  landings_.assign(size, 0);
  landedOn_.assign(size, false);
  untilNil_.assign(size, false);
  nilInUntil_.assign(size, false);
  untilStart_.assign(size + 1, false);
  sentThrough_.assign(size, -1);
  for (const LocalVarInfo& local : function.localVars)
    if (local.startPc > 0 && static_cast<size_t>(local.startPc) <= size)
      localStarts_[static_cast<size_t>(local.startPc)] = true;
  checkTargets();
  // Most functions of a data file have no jumps but their for loops.
  bool jumps = std::any_of(function.code.begin(), function.code.end(), [](uint32_t w) {
    return isConditionalJump(OP(w)) || OP(w) == op::JMP || OP(w) == op::PUSHNILJMP;
  });
  if (jumps) {
    // Only a JMP asks which jump goes where it goes first.
    firstJumpTo_.assign(size, static_cast<int32_t>(size));
    for (auto pc = static_cast<int32_t>(size); pc-- > 0;)
      if (isJump(opcodeAt(pc))) firstJumpTo_[static_cast<size_t>(target(pc))] = pc;
    computeDepths();
    findValues();
  }
  findLoops();
  if (jumps) {
    innerExit_ = innermostLoopExits(&innerHead_);
    findEscapes();
    findUntilTests();
    findWhileTests();
    findIfTests();
  }
}

int32_t JumpPlan::target(int32_t pc) const {
  return pc + 1 + S(function_.code[static_cast<size_t>(pc)]);
}

int32_t JumpPlan::resolve(int32_t pc) const {
  const auto size = static_cast<int32_t>(function_.code.size());
  for (int32_t steps = 0; steps < size && pc >= 0 && pc < size; ++steps) {
    if (opcodeAt(pc) != op::JMP || isConstantTest(pc)) break;
    pc = target(pc);
  }
  return pc;
}

// True when the JMP at pc, after a test that jumps over it, may be the
// nil that ends the condition of `if x or nil then ... else ... end`: it
// jumps over code that ends in a JMP over more, or back to the head of a
// loop (but for the loop's own end), where the if ends the loop's body
// and the compiler sent that JMP on through the loop's JMP back.
bool JumpPlan::skipsThenPart(int32_t pc) const {
  int32_t elseStart = target(pc);
  if (elseStart <= pc + 1) return false;
  int32_t end = elseStart - 1;
  if (opcodeAt(end) != op::JMP) return false;
  int32_t to = target(end);
  return to > elseStart ||
         (to < pc && loopHead_[static_cast<size_t>(to)] && !loopEnd_[static_cast<size_t>(end)]);
}

// True when the JMP at pc may end the then part of `if 1 then ... else`:
// a return, a break or a loop that jumps through it comes before it.
bool JumpPlan::endsTruePart(int32_t pc) const {
  if (pc == 0) return false;
  uint32_t opcode = opcodeAt(pc - 1);
  return opcode == op::RETURN || opcode == op::TAILCALL || opcode == op::JMP ||
         loopJumpsThrough(pc);
}

bool JumpPlan::forLoopJumpsThrough(int32_t pc) const {
  if (pc == 0 || (opcodeAt(pc - 1) != op::FORLOOP && opcodeAt(pc - 1) != op::LFORLOOP)) return false;
  int32_t prep = target(pc - 1) - 1;
  return prep >= 0 && prep < pc && target(prep) == target(pc) && target(pc) != pc;
}

bool JumpPlan::conditionJumpsThrough(int32_t pc) const {
  if (pc == 0 || opcodeAt(pc) != op::JMP) return false;
  int g = groupOf_[static_cast<size_t>(pc) - 1];
  if (g < 0) return false;
  const JumpGroup& group = groups_[static_cast<size_t>(g)];
  int32_t exit = target(pc);
  // A while's body that begins with the JMP sends its jumps on to the
  // loop's head, through the JMP back, where the if ends the body; so
  // does a then part that begins with it, where the JMP goes to the end
  // of the body: `while x do if a or b then if 1 then else ... end end end`.
  bool toHead = exit < pc && !innerHead_.empty() && innerHead_[static_cast<size_t>(pc)] == exit &&
                loopHead_[static_cast<size_t>(exit)];
  bool kind = (group.kind == JumpGroup::kIf && (exit > pc || toHead)) ||
              (group.kind == JumpGroup::kWhile && exit != pc);
  if (!kind || group.tests.back() != pc - 1) return false;
  int32_t falseExit = group.falseExit >= 0 ? group.falseExit : target(pc - 1);
  if (sameTarget(falseExit, exit)) return false;
  return std::any_of(group.tests.begin(), group.tests.end(),
                     [&](int32_t test) { return target(test) == exit; });
}

bool JumpPlan::loopJumpsThrough(int32_t pc) const {
  if (pc == 0) return false;
  uint32_t opcode = opcodeAt(pc - 1);
  int32_t head = target(pc - 1);
  if (opcode == op::FORLOOP || opcode == op::LFORLOOP) --head;  // the prepare instruction
  else if (!isJump(opcode) || head >= pc) {
    // An until condition that ends in a constant ends with a test that
    // leaves the loop: `until x or (y or 1)`.
    if (!loopEnd_[static_cast<size_t>(pc) - 1]) return false;
    auto loop = std::find_if(loops_.begin(), loops_.end(), [pc](const LoopInfo& l) {
      return l.kind == LoopInfo::kRepeat && l.last == pc - 1 && !l.untilTrue;
    });
    if (loop == loops_.end()) return false;
    head = loop->head;
  }
  for (int32_t j = head; j < pc - 1; ++j)
    if (isJump(opcodeAt(j)) && target(j) == target(pc)) return true;
  return false;
}

std::vector<int> JumpPlan::loopsAt(int32_t pc) const {
  std::vector<int> at;
  if (!loopHead_[static_cast<size_t>(pc)]) return at;
  // loops_ is in the order of heads, the outermost first at each head.
  auto first = std::lower_bound(loops_.begin(), loops_.end(), pc,
                                [](const LoopInfo& l, int32_t head) { return l.head < head; });
  for (auto l = first; l != loops_.end() && l->head == pc; ++l)
    at.push_back(static_cast<int>(l - loops_.begin()));
  return at;
}

void JumpPlan::checkTargets() {
  const auto size = static_cast<int32_t>(function_.code.size());
  for (int32_t pc = 0; pc < size; ++pc) {
    if (!isJump(opcodeAt(pc))) continue;
    int32_t t = target(pc);
    if (t < 0 || t >= size) throw PlacedFailure(pc, "the jump leaves the function");
    ++landings_[static_cast<size_t>(t)];
    // A value's kept operand goes to the instruction after the value,
    // which the compiler never sends on. A for loop's prepare instruction
    // goes to the loop's exit, which it sends on through a JMP it writes
    // right there. A JMP to itself takes the jumps to it on to itself.
    uint32_t opcode = opcodeAt(pc);
    bool test = (isConditionalJump(opcode) && opcode != op::JMPONT && opcode != op::JMPONF) ||
                opcode == op::JMP || opcode == op::FORPREP || opcode == op::LFORPREP;
    if (test && t > pc && opcodeAt(t) == op::JMP && target(t) != t) landedOn_[static_cast<size_t>(t)] = true;
  }
}

void JumpPlan::computeDepths() {
  size_t size = function_.code.size();
  depth_.assign(size + 1, 0);
  depth_[0] = std::max(function_.numParams, 0) + (function_.isVararg ? 1 : 0);
  for (size_t pc = 0; pc < size; ++pc) depth_[pc + 1] = compilerDepthAfter(function_.code[pc], depth_[pc]);
}

bool JumpPlan::isEnder(int32_t pc) const {
  uint32_t w = function_.code[static_cast<size_t>(pc)];
  switch (OP(w)) {
    case op::CALL: return B(w) == 0;
    case op::SETLOCAL: case op::SETGLOBAL: case op::SETTABLE: case op::TAILCALL: case op::RETURN:
    case op::POP: case op::FORPREP: case op::FORLOOP: case op::LFORPREP: case op::LFORLOOP:
    case op::JMP: case op::END:
      return true;
    default:
      return isConditionalJump(OP(w));
  }
}

int32_t JumpPlan::conditionEnd(int32_t from, int32_t to) const {
  while (from < to && (!isEnder(from) || isConditionalJump(opcodeAt(from)))) ++from;
  return from;
}

// No statement ends and no loop or local begins in [from, to), but for the
// insides of and/or values.
bool JumpPlan::pureBetween(int32_t from, int32_t to) const {
  for (int32_t pc = from; pc < to; ++pc) {
    auto i = static_cast<size_t>(pc);
    if (pc > from && (loopHead_[i] || localStarts_[i])) return false;
    if (const JumpGroup* value = valueOf(pc)) {
      pc = std::max(pc, std::min(value->final, to) - 1);  // its operands are its own
      continue;
    }
    if (dead_[i]) continue;
    if (isEnder(pc)) return false;
  }
  return !localStarts_[static_cast<size_t>(to)] || to == from;
}

const JumpGroup* JumpPlan::valueOf(int32_t pc) const {
  int g = groupOf_[static_cast<size_t>(pc)];
  if (g < 0 || groups_[static_cast<size_t>(g)].kind != JumpGroup::kValue) return nullptr;
  return &groups_[static_cast<size_t>(g)];
}

int JumpPlan::addGroup(JumpGroup group) {
  int g = static_cast<int>(groups_.size());
  for (int32_t pc : group.tests) groupOf_[static_cast<size_t>(pc)] = g;
  groups_.push_back(std::move(group));
  return g;
}

// The label of a jump among tests (in pc order) whose exits are trueExit
// and falseExit.
Label JumpPlan::labelOf(int32_t jumpPc, const std::vector<int32_t>& tests, int32_t trueExit,
                        int32_t falseExit) const {
  int32_t t = target(jumpPc);
  // Test k starts right after the jump of test k - 1.
  auto before = std::lower_bound(tests.begin(), tests.end(), t - 1);
  if (before != tests.end() && *before == t - 1 && *before >= jumpPc && before + 1 != tests.end())
    return {Label::kTest, static_cast<uint32_t>(before - tests.begin() + 1)};
  // Where the jump points first, where it ends up then: a repeat's body
  // may begin with the JMP of a break, which ends up at its true exit.
  // Jumps to an empty then part that a JMP after it sends on to the
  // false exit end up there as the false jumps do.
  // A jump back goes where it points: the JMP there, the break that begins
  // a loop, was written before it and took nothing on. What jumps to a
  // label ends up where the JMP there goes.
  const auto size = static_cast<int32_t>(function_.code.size());
  auto endsAt = [&](int32_t label) {
    if (t > jumpPc) return sameTarget(t, label);
    return t == label || (label >= 0 && label < size && opcodeAt(label) == op::JMP && !isConstantTest(label) &&
                          target(label) == t);
  };
  bool sentOn = trueExit < falseExit && opcodeAt(trueExit) == op::JMP && !isConstantTest(trueExit) &&
                resolve(trueExit) == falseExit;
  if ((trueExit == falseExit || sentOn) && endsAt(falseExit)) return {Label::kEither, 0};
  if (t == falseExit) return {Label::kFalse, 0};
  if (t == trueExit) return {Label::kTrue, 0};
  // A false exit back is a repeat's head, where its tests jump straight.
  if (falseExit > jumpPc && endsAt(falseExit)) return {Label::kFalse, 0};
  if (endsAt(trueExit)) return {Label::kTrue, 0};
  return {};
}

bool JumpPlan::testsOneNil(int32_t pc) const {
  if (pc == 0) return false;
  uint32_t before = function_.code[static_cast<size_t>(pc) - 1];
  return OP(before) == op::PUSHNIL && U(before) == 1 && !isLandedOn(pc);
}

ConditionElement JumpPlan::elementOf(int32_t pc, Label label, bool inValue) const {
  uint32_t opcode = opcodeAt(pc);
  // The compiler drops a test of one nil by JMPT and makes a JMP of one
  // by JMPF: a JMPT or JMPF right after a PUSHNIL 1, with no label
  // between, tests `not nil`, whose NOT it turned into the jump. The
  // other sense reads `nil ~= nil`, which compiles to the same test, but
  // for an operand of a value whose jump goes on inside the value.
  bool testsNil = (opcode == op::JMPT || opcode == op::JMPF) && testsOneNil(pc);
  bool byJmpf = opcode == op::JMPF;
  if (inValue && label.kind == Label::kTest && testsNil) return {label, true, byJmpf, false, true, byJmpf};
  // The nil of a JMP only ever jumps as false.
  bool keeps = opcode == op::JMPONT || opcode == op::JMPONF || opcode == op::JMP;
  return {label, keeps, opcode == op::JMPONT, false, testsNil, byJmpf};
}

std::optional<ConditionTree> JumpPlan::parseTests(const std::vector<int32_t>& tests,
                                                  int32_t trueExit, int32_t falseExit) const {
  std::vector<ConditionElement> row;
  for (int32_t pc : tests) {
    Label label = labelOf(pc, tests, trueExit, falseExit);
    if (label.kind == Label::kNone) return std::nullopt;
    row.push_back(elementOf(pc, label, false));
  }
  return parseCondition(row, Label::kTrue, negations_);
}

// True when the code of the operand that the test at pc takes off the
// stack, down to depth base, may begin a statement: it follows the end
// of one, or a test, which may end an if's condition.
bool JumpPlan::beginsStatement(int32_t pc, int64_t base, const std::unordered_set<int32_t>& starts,
                               bool unlessInValue) const {
  // The operand's code may hold whole and/or values of its own.
  auto innerValue = [&](int32_t test) {
    const JumpGroup* value = valueOf(test);
    return value && value->final <= pc;
  };
  int32_t first = pc;
  while (first > 0 && (depth_[static_cast<size_t>(first)] > base || innerValue(first - 1) ||
                       dead_[static_cast<size_t>(first) - 1]))
    --first;
  if (first == 0) return true;
  // A test that keeps its operand is one of a value's, never an if's; so
  // is one that jumps to the start of a later operand of the value.
  int32_t before = first - 1;
  if (opcodeAt(before) == op::JMPONT || opcodeAt(before) == op::JMPONF ||
      (isConditionalJump(opcodeAt(before)) && starts.count(target(before)) > 0))
    return false;
  return unlessInValue || isEnder(before);
}

// And/or values. Each ends at a final pc, where the jumps that keep their
// operand as the value (JMPONT, JMPONF) land; a value that needs nil or 1
// (a comparison, a not) ends in PUSHNILJMP, PUSHINT 1, where its other
// jumps land.
void JumpPlan::findValues() {
  const auto size = static_cast<int32_t>(function_.code.size());
  std::vector<int32_t> finals;
  for (int32_t pc = 0; pc < size; ++pc) {
    uint32_t opcode = opcodeAt(pc);
    if (opcode == op::JMPONT || opcode == op::JMPONF) finals.push_back(target(pc));
    if (opcode == op::PUSHNILJMP) {
      const uint32_t pushOne = op::PUSHINT | (0x1FFFFFFu + 1) << 6;  // S = 1
      if (pc + 2 >= size || function_.code[static_cast<size_t>(pc + 1)] != pushOne)
        throw PlacedFailure(pc, "PUSHNILJMP is not followed by PUSHINT 1");
      finals.push_back(pc + 2);
    }
  }
  std::sort(finals.begin(), finals.end());
  finals.erase(std::unique(finals.begin(), finals.end()), finals.end());

  for (int32_t final : finals) {
    JumpGroup group;
    group.kind = JumpGroup::kValue;
    group.final = final;
    int32_t pNil = -1, scanFrom = final - 1;
    if (final >= 2 && opcodeAt(final - 2) == op::PUSHNILJMP) {
      pNil = final - 2;
      dead_[static_cast<size_t>(final - 2)] = dead_[static_cast<size_t>(final - 1)] = true;
      scanFrom = final - 3;
      // The JMP over nil and 1 is sent on where a JMP follows them.
      if (final >= 4 && opcodeAt(final - 4) == op::JMP &&
          sameTarget(target(final - 4), final) && opcodeAt(final - 3) == op::POP) {
        group.plainLast = true;
        dead_[static_cast<size_t>(final - 4)] = dead_[static_cast<size_t>(final - 3)] = true;
        scanFrom = final - 5;
      } else if (scanFrom < 0 ||
                 !isConditionalJump(opcodeAt(scanFrom))) {
        throw PlacedFailure(pNil, "PUSHNILJMP follows no test");
      }
    } else {
      group.plainLast = true;
    }

    // Back from the end: a jump is one of the value's tests when it lands
    // at an exit or at the start of a later test.
    int64_t base = depth_[static_cast<size_t>(final)] - 1;
    std::vector<int32_t> tests;  // found from the last back, reversed below
    std::unordered_set<int32_t> starts;  // pcs where a test found so far is followed
    auto landsFurtherBack = [&](int32_t from) {
      for (int32_t q = from - 1; q >= 0 && q >= from - kLookBack; --q) {
        auto i = static_cast<size_t>(q);
        if (dead_[i] || groupOf_[i] >= 0) continue;
        if (depth_[i] < base) return false;
        uint32_t opcode = opcodeAt(q);
        bool toNilOrOne = pNil >= 0 && (target(q) == pNil || target(q) == pNil + 1);
        if (isConditionalJump(opcode) && depth_[i + 1] == base &&
            (starts.count(target(q)) > 0 || target(q) == final || toNilOrOne))
          return true;
        if (isEnder(q) && !isConditionalJump(opcode) && opcode != op::JMP) return false;
      }
      return false;
    };
    // The operands of the last test found may begin a value that is
    // itself an operand: `a and (b or (c and nil)) or (d < e) == f`.
    // Where a test that jumps there is no test of this value, so is none
    // that falls through to them.
    for (bool extend : {true, false}) {
      int32_t extendedAt = -1;
      tests.clear();
      starts.clear();
      for (int32_t pc = scanFrom; pc >= 0; --pc) {
        auto i = static_cast<size_t>(pc);
        if (dead_[i] || groupOf_[i] >= 0) continue;
        if (depth_[i] < base) break;
        uint32_t opcode = OP(function_.code[i]);
        int32_t t = isJump(opcode) ? target(pc) : -1;
        // A nil operand tested by `and` is a JMP: to the value nil, or on
        // to the next operand.
        // Or to the operand after it, where it falls through, when it was
        // joined to another nil: `x and (nil and nil or y) or z`.
        // (In `not (nil and x)` the exits are swapped: it jumps to the 1.)
        bool nilTest = opcode == op::JMP && ((pNil >= 0 && (t == pNil || t == pNil + 1)) ||
                                             starts.count(t) > 0 ||
                                             (t == pc + 1 && !tests.empty() && tests.back() == pc + 2 &&
                                              !beginsStatement(pc, base, starts, true)));
        if (!isConditionalJump(opcode) && !nilTest) {
          // The nil of a value nested in an operand, `{[nil and nil or k] = v}`,
          // where a test further back jumps into this value.
          bool inside = opcode == op::JMP && t > pc && t < final && landsFurtherBack(pc);
          if (isEnder(pc) && !inside) break;
          continue;
        }
        bool keeps = opcode == op::JMPONT || opcode == op::JMPONF;
        // A test that jumps where it falls through, to the next test, was
        // joined to a constant: `{[(x or 1) and (nil and y) or z] = 1}`. At
        // the start of a statement it may as well be an if with an empty
        // body before it, which reads plainer.
        // So does the last test where it jumps to the operand that ends the
        // value without a jump: `a and (x or (s and nil)) or e`.
        // Before a one-instruction operand and its test it needs a test of
        // the value right before it: a local's PUSHNIL there would end a
        // statement too.
        // A test further back that jumps into the value puts all between in it.
        // So may the operands of a comparison: `a and (b or (c and nil)) or
        // d < e`; and the operand of another test where a jump from further
        // back lands there too: `x and (x or (x and nil)) or (t.k or y)`.
        // (Alone, the jump reads as `x and nil or rest` inside the operand.)
        auto operandsOfNext = [&] {
          int32_t next = tests.back();
          if (!isComparisonJump(opcodeAt(next)) && landings_[static_cast<size_t>(pc) + 1] < 2) return false;
          if (next - pc > kLookBack || !pureBetween(pc + 1, next)) return false;
          for (int32_t q = pc + 1; q < next; ++q) {
            if (const JumpGroup* value = valueOf(q); value && value->final <= next)
              q = value->final - 1;  // its tests take the stack down to base
            if (depth_[static_cast<size_t>(q) + 1] <= base) return false;
          }
          return true;
        };
        bool toNextTest =
            t == pc + 1 &&
            (tests.empty() ? group.plainLast
                           : tests.back() == pc + 1 ||
                                 (extend && (tests.back() == pc + 2 || operandsOfNext()))) &&
            (!beginsStatement(pc, base, starts, !tests.empty() && tests.back() >= pc + 2) ||
             landsFurtherBack(pc));
        bool lands = (keeps && t == final) || (!keeps && pNil >= 0 && (t == pNil || t == pNil + 1)) ||
                     starts.count(t) > 0 || toNextTest;
        if (!lands || depth_[i + 1] != base) {
          if (t > pc && t < final) continue;  // a jump of something inside the value
          break;
        }
        if (toNextTest && !tests.empty() && tests.back() >= pc + 2) extendedAt = pc + 1;
        tests.push_back(pc);
        starts.insert(pc + 1);
      }
      if (extendedAt < 0) break;
      auto own = std::count_if(tests.begin(), tests.end(), [&](int32_t pc) { return target(pc) == extendedAt; });
      if (landings_[static_cast<size_t>(extendedAt)] == static_cast<uint32_t>(own)) break;
    }
    if (tests.empty()) throw PlacedFailure(final - 1, "the and/or value has no test");
    std::reverse(tests.begin(), tests.end());

    std::vector<ConditionElement> row;
    for (size_t k = 0; k < tests.size(); ++k) {
      int32_t pc = tests[k];
      uint32_t opcode = opcodeAt(pc);
      int32_t t = target(pc);
      bool keeps = opcode == op::JMPONT || opcode == op::JMPONF;
      Label label;
      if (keeps && t == final)
        label = {opcode == op::JMPONT ? Label::kTrue : Label::kFalse, 0};
      else if (pNil >= 0 && t == pNil + 1)
        label = {Label::kTrue, 0};
      else if (pNil >= 0 && t == pNil)
        label = {Label::kFalse, 0};
      if (label.kind == Label::kNone) {
        auto before = std::lower_bound(tests.begin() + static_cast<long>(k), tests.end(), t - 1);
        bool startsTest = before != tests.end() && *before == t - 1;
        if (startsTest && (before + 1 != tests.end() || group.plainLast))
          label = {Label::kTest, static_cast<uint32_t>(before - tests.begin() + 1)};
      }
      if (label.kind == Label::kNone) throw PlacedFailure(pc, "the jump lands inside its value");
      row.push_back(elementOf(pc, label, true));
      group.givesNilOrOne.push_back(!keeps && label.kind != Label::kTest);
    }
    if (group.plainLast) row.push_back({{}, false, false, true});
    std::optional<ConditionTree> tree = parseCondition(row, Label::kFalse, negations_);
    // Most such values read as well with the not inside (not a or not b),
    // but a test of nil has no negation the compiler keeps as a jump.
    if (!tree && group.plainLast && final >= 5 && opcodeAt(final - 5) == op::NOT) {
      for (ConditionElement& e : row)
        if (e.target.kind == Label::kTrue || e.target.kind == Label::kFalse)
          e.target.kind = e.target.kind == Label::kTrue ? Label::kFalse : Label::kTrue;
      tree = parseCondition(row, Label::kFalse);
      group.negated = true;
    }
    if (!tree) throw PlacedFailure(tests.back(), "the jumps form no and/or value");
    group.tree = std::move(*tree);
    group.tests = std::move(tests);
    valueEnding_[static_cast<size_t>(final)] = addGroup(std::move(group));
  }
}

// Loops. A JMP back marks a while loop (the last JMP back to a head is its
// end: earlier ones were sent there through the loop's own end), a
// conditional jump back the until test of a repeat loop; for loops pair
// their two instructions.
void JumpPlan::findLoops() {
  const auto size = static_cast<int32_t>(function_.code.size());
  std::vector<std::pair<int32_t, int32_t>> jumpsBack, testsBack;  // (head, pc)
  for (int32_t pc = 0; pc < size; ++pc) {
    auto i = static_cast<size_t>(pc);
    uint32_t opcode = OP(function_.code[i]);
    // A loop instruction jumps back to the body right after its prepare
    // instruction; the prepare instruction jumps past it, or where the
    // compiler sent that jump on.
    if (opcode == op::FORLOOP || opcode == op::LFORLOOP) {
      int32_t prep = target(pc) - 1;
      uint32_t prepOp = opcode == op::FORLOOP ? op::FORPREP : op::LFORPREP;
      if (prep < 0 || prep >= pc || opcodeAt(prep) != prepOp ||
          forEnd_[static_cast<size_t>(prep)] >= 0 || !sameTarget(target(prep), pc + 1))
        throw PlacedFailure(pc, "the loop end has no start");
      forEnd_[static_cast<size_t>(prep)] = pc;
    }
    if (dead_[i] || groupOf_[i] >= 0 || !isJump(opcode) || target(pc) > pc) continue;
    if (opcode == op::JMP) jumpsBack.emplace_back(target(pc), pc);
    if (isConditionalJump(opcode)) testsBack.emplace_back(target(pc), pc);
  }
  for (int32_t pc = 0; pc < size; ++pc) {
    uint32_t opcode = opcodeAt(pc);
    if ((opcode == op::FORPREP || opcode == op::LFORPREP) && forEnd_[static_cast<size_t>(pc)] < 0)
      throw PlacedFailure(pc, "the loop has no end that jumps back to it");
  }
  // A JMP in a for loop's body that goes back before the loop is a break
  // of it, sent on through a JMP back at its exit: it ends no loop.
  std::vector<int32_t> forBodies;  // the prepare instructions of the for loops open at pc
  std::vector<bool> forBreak(static_cast<size_t>(size));
  for (int32_t pc = 0; pc < size; ++pc) {
    while (!forBodies.empty() && forEnd_[static_cast<size_t>(forBodies.back())] < pc) forBodies.pop_back();
    if (!forBodies.empty() && opcodeAt(pc) == op::JMP && target(pc) <= forBodies.back())
      forBreak[static_cast<size_t>(pc)] = true;
    if (forEnd_[static_cast<size_t>(pc)] >= 0) forBodies.push_back(pc);
  }
  std::erase_if(jumpsBack, [&](const std::pair<int32_t, int32_t>& jump) {
    return forBreak[static_cast<size_t>(jump.second)];
  });

  // The last JMP back to a head ends a while loop; earlier ones were sent
  // there through the loop's own end. Jumps that end at that JMP make it
  // the `until nil` of a repeat: the JMP of a while loop takes them on to
  // the head, the JMP the compiler makes of a test of nil does not. The
  // prepare instruction of a for loop that ends the body is such a jump.
  auto landedOn = [this](int32_t head, int32_t pc) {
    for (int32_t j = head; j < pc; ++j) {
      uint32_t opcode = opcodeAt(j);
      if ((isConditionalJump(opcode) || opcode == op::JMP || opcode == op::FORPREP ||
           opcode == op::LFORPREP) &&
          target(j) == pc)
        return true;
    }
    return false;
  };
  // So do tests that leave the loop just before that JMP, after a
  // statement of the body: `repeat f() until x or nil`. (A test of a while
  // loop's body never jumps to the loop's exit; its condition's tests do,
  // with no statement before them.)
  auto leftBefore = [this](int32_t head, int32_t pc) {
    int32_t j = pc - 1;
    for (; j > head; --j) {
      auto i = static_cast<size_t>(j);
      if (dead_[i] || groupOf_[i] >= 0) continue;
      if (isConditionalJump(opcodeAt(j)) && target(j) == pc + 1) break;
      if (isEnder(j) && !isConditionalJump(opcodeAt(j))) return false;
    }
    if (j <= head) return false;
    // So is a break that begins the loop, `repeat break until x or nil`,
    // where a jump before the loop was sent on through it: the nil that
    // begins `while nil and not x` goes there too, but sends nothing on.
    for (int32_t k = head; k < j; ++k) {
      auto i = static_cast<size_t>(k);
      bool breaks = k == head && opcodeAt(k) == op::JMP && sameTarget(target(k), pc + 1) &&
                    jumpedThrough(k, head);
      if (!dead_[i] && groupOf_[i] < 0 && isEnder(k) && (!isJump(opcodeAt(k)) || breaks)) return true;
    }
    return false;
  };
  // A JMP back that tests back to the same head follow, with no statement
  // between, is the nil of their until condition, `until nil and g`, where
  // a jump before it goes to the exit of one of those tests, or where the
  // compiler sent a jump there on: no jump leaves a while body for a place
  // after its end but its exit, or where the compiler sent a jump to the
  // exit on. (Where none does, the code reads as well as `while 1 do ...
  // end` inside the repeat, which compiles the same.)
  auto nilInUntil = [&](int32_t head, int32_t pc) {
    std::vector<int32_t> exits;
    for (int32_t j = pc + 1; j < size; ++j) {
      auto i = static_cast<size_t>(j);
      if (dead_[i] || groupOf_[i] >= 0) continue;
      uint32_t opcode = opcodeAt(j);
      if (isConditionalJump(opcode) && target(j) == head) exits.push_back(j + 1);
      bool test = isConditionalJump(opcode) ||
                  (opcode == op::JMP && (target(j) > j || target(j) == head));
      if (!test && isEnder(j)) break;
    }
    // (A jump to the head itself may be a while loop's, sent on through its
    // JMP back, which is where those exits may go too.)
    for (int32_t q = head; q < pc && !exits.empty(); ++q)
      if (isJump(opcodeAt(q)) && target(q) != head && !sameTarget(target(q), pc + 1) &&
          std::any_of(exits.begin(), exits.end(), [&](int32_t e) { return sameTarget(target(q), e); }))
        return true;
    return false;
  };
  std::erase_if(jumpsBack, [&](const std::pair<int32_t, int32_t>& jump) {
    if (!nilInUntil(jump.first, jump.second)) return false;
    nilInUntil_[static_cast<size_t>(jump.second)] = true;
    return true;
  });
  std::sort(jumpsBack.begin(), jumpsBack.end());
  std::sort(testsBack.begin(), testsBack.end());
  // True where a loop from head to last would cross one that a jump back
  // may end.
  auto crosses = [&](int32_t head, int32_t last) {
    for (const auto* back : {&testsBack, &jumpsBack}) {
      auto t = std::lower_bound(back->begin(), back->end(), std::pair<int32_t, int32_t>(head + 1, -1));
      for (; t != back->end() && t->first <= last; ++t)
        if (t->second > last) return true;
    }
    return false;
  };
  // Nothing in a loop jumps out of it but to its exit, or where the JMP at
  // the exit goes: the compiler sent the jumps to the exit on through it.
  auto leavesByExit = [&](int32_t head, int32_t last) {
    int32_t exit = last + 1;
    int32_t onward = exit < size && opcodeAt(exit) == op::JMP ? target(exit) : exit;
    for (int32_t pc = head; pc < last; ++pc)
      if (isJump(opcodeAt(pc)) && (target(pc) < head || target(pc) > exit) && target(pc) != onward) return false;
    return true;
  };
  // (head, exit) of the tests back that may end until conditions.
  std::unordered_set<int64_t> untilExits;
  for (auto [head, pc] : testsBack) untilExits.insert(pairKey(head, pc + 1));
  for (size_t k = 0; k < jumpsBack.size(); ++k) {
    if (k + 1 != jumpsBack.size() && jumpsBack[k + 1].first == jumpsBack[k].first) continue;
    auto [head, pc] = jumpsBack[k];
    bool untilNil = (landings_[static_cast<size_t>(pc)] > 0 && landedOn(head, pc)) || leftBefore(head, pc);
    if (untilNil) untilNil_[static_cast<size_t>(pc)] = true;
    loops_.push_back({untilNil ? LoopInfo::kRepeat : LoopInfo::kWhile, head, pc, -1});
    // A while loop that begins the repeat ends with the JMP back before,
    // where its test leaves it: repeat while g do end until nil.
    // So does one inside `while 1` that breaks: its break jumps to where
    // its test leaves it, which no JMP in a then part does to its else
    // part. (Without a break it reads as well as an if with an else part
    // at the end of the outer loop, which compiles the same.)
    // So does one inside a repeat at the head that breaks: the repeat's
    // test back shows it, where a JMP after the inner loop goes to right
    // after that test, which no JMP of an if at the end of the outer body
    // does: `while 1 do repeat while x do end ... break ... until y end`.
    // The inner loop's JMP back need not be the last one before: the JMPs
    // of ifs at the end of the outer body go there too.
    size_t outer = k;  // the loop around the ones looked for, and its end
    int32_t outerEnd = pc;
    for (size_t m = outer; m-- > 0 && jumpsBack[m].first == head && outer - m <= kInnerTries;) {
      int32_t last = jumpsBack[m].second;
      size_t found = loops_.size();
      if (!leavesByExit(head, last)) continue;
      auto inRepeat = [&](int32_t at) {
        std::unordered_set<int32_t> jumpedTo;  // where the JMPs after the inner loop go
        for (int32_t q = last + 1; q < outerEnd; ++q) {
          if (isConditionalJump(opcodeAt(q)) && target(q) == at && jumpedTo.count(q + 1) > 0) return true;
          if (opcodeAt(q) == op::JMP) jumpedTo.insert(target(q));
        }
        return false;
      };
      // A JMP comes right after this one; the outer loop's JMP back does.
      bool jmpAfter = last + 1 < size && opcodeAt(last + 1) == op::JMP;
      bool backAfter = jmpAfter && target(last + 1) == head;
      // Or on through a break right after of a loop around, inside the one
      // that ends at pc, where the JMP back, which goes elsewhere, ends no
      // then part: `repeat while x do end break until y`, or of a loop that
      // begins right after: `while x do break end repeat break until y`,
      // `while 1 do break end`. (A test that leaves the loop that ends at pc
      // is its own.)
      int32_t onward = jmpAfter ? target(last + 1) : -1;
      bool sentOnward = onward > last + 1 && !sameTarget(onward, outerEnd + 1) &&
                        (untilExits.count(pairKey(head, onward)) > 0 ||
                         untilExits.count(pairKey(last + 1, onward)) > 0 ||
                         (opcodeAt(onward - 1) == op::JMP && target(onward - 1) == last + 1));
      // A break that ends the then part of an if inside, before the JMP over
      // its else part: `if y then break else local z end`.
      auto beforeElse = [&, at = head](int32_t b) {
        return opcodeAt(b + 1) == op::JMP && target(b + 1) > b + 1 && testJumpsTo(b + 2, at, b);
      };
      int32_t from = head;  // where the code before the test at j begins
      for (int32_t j = head; j < last; ++j) {
        // (The JMP at the head may be the test of `while nil`.)
        if (!isConditionalJump(opcodeAt(j)) && !(j == head && opcodeAt(j) == op::JMP)) continue;
        bool breaks = false;
        if (!untilNil) {
          // The inner loop's condition begins at the head; a test of it
          // that jumps forward inside the loop goes on to a later one or
          // to the body: `while x or y do`.
          if (!pureBetween(from, j)) break;
          if (target(j) != last + 1 && isConditionalJump(opcodeAt(j)) && target(j) > j &&
              target(j) <= last) {
            from = j + 1;
            continue;
          }
          // Where the outer loop's JMP back comes right after, the exit
          // went on through it to the head, and so did a break that pops
          // locals: `while 1 do while x do local y if y then break end
          // end end`, or one that ends the inner body, or the then part
          // of an if there, or one before an else part (below). (Other
          // JMPs there may end then parts; the one that ends the body
          // would end an empty else part, which reads worse.)
          bool sentBack = target(j) == head && backAfter;
          bool onwardTest = sentOnward && target(j) == onward;
          if (target(j) != last + 1 && !sentBack && !onwardTest) break;
          for (int32_t b = j + 1; b < last && !breaks; ++b)
            breaks = opcodeAt(b) == op::JMP &&
                     (target(b) == last + 1 ||
                      (sentBack && target(b) == head &&
                       (b + 1 == last || popsAsBreak(b) || breakBeforeElseJump(b) || beforeElse(b))));
          if (sentBack && !breaks) break;
          breaks = breaks || onwardTest;
        }
        // (A test that goes elsewhere got here only where its exit was sent
        // on and a break shows the loop.)
        if (target(j) != last + 1 && !breaks) continue;
        // (`while nil do end` there reads as well as `if nil then break
        // end` inside the loop around would, and compiles the same.)
        bool emptyNil = j == head && last == head + 1 && target(j) == last + 1;
        if (untilNil || breaks || emptyNil || (target(j) == last + 1 && inRepeat(head)))
          loops_.push_back({LoopInfo::kWhile, head, last, -1});
        break;
      }
      // So does `while 1` there, which breaks to right after its JMP back where
      // no test from inside goes: while 2 do while 1 do local x break end g()
      // end. (Only the last JMP back before may end it: the JMPs over else parts
      // before it would read as breaks; nor one that would cross a loop inside.
      // A JMP back that would cross one, as the break of a repeat after the
      // inner loop does, sent on through the outer JMP back, comes between them
      // as if it were not there, and so does one over an else part after the
      // inner loop.) The break may have been sent on through the outer JMP back
      // right after, as one that pops locals shows: `while 1 do while 1 do local
      // x if x then break end end end`; such a break shows the loop where other
      // JMPs back follow it too. A JMP back that jumps land on is no loop's end,
      // which would have sent them on. A break of a for loop inside is that
      // loop's. A test may have gone to the break that begins its then part, and
      // on with it: `if a or b then break end`, where the last test jumps past
      // the break; or to the break that begins its else part, right after the
      // JMP over it: `if x then else break end`; or to the break right after its
      // then part: `if x then local y end break`, or its empty then part:
      // `if x and y then end break`.
      bool tested = false, broken = false, pops = false;
      auto toBreak = [&](int32_t test) {
        // (The jumps of a value in between are the value's.)
        for (int32_t b = test + 1; b + 1 < last && b <= test + kLookBack; ++b)
          if (opcodeAt(b) == op::JMP && !dead_[static_cast<size_t>(b)] && target(b) != target(test) &&
              opcodeAt(b + 1) == op::JMP && target(b + 1) == target(test))
            return true;
        // Seen between the test and b: a statement, a test, and where the
        // tests that go elsewhere go.
        bool statement = false, tests = false;
        int32_t lowOther = size, highOther = -1;
        for (int32_t b = test + 1; b < last && b <= test + kLookBack; ++b) {
          if (dead_[static_cast<size_t>(b)]) continue;
          if (opcodeAt(b) == op::JMP) {
            if (target(b) != target(test)) return false;
            if (statement) return !tests;
            // (A test that goes elsewhere inside the condition is one of
            // its own: `x or y and z`.)
            bool leaves = highOther > b || lowOther <= test;
            return isConditionalJump(opcodeAt(b - 1)) && (target(b - 1) != target(b) || !leaves);
          }
          // (Before the then part, a test that goes where this one goes is
          // one more of the condition: `if x and y then local z end break`.)
          bool own = isConditionalJump(opcodeAt(b)) && groupOf_[static_cast<size_t>(b)] < 0;
          tests = tests || (own && (statement || target(b) != target(test)));
          if (own && target(b) != target(test)) {
            lowOther = std::min(lowOther, target(b));
            highOther = std::max(highOther, target(b));
          }
          statement = statement || (isEnder(b) && !isConditionalJump(opcodeAt(b)));
        }
        return false;
      };
      int32_t forEnd = -1;
      for (int32_t j = head; j < last; ++j) {
        forEnd = std::max(forEnd, forEnd_[static_cast<size_t>(j)]);
        // (The JMP at the head is a break where a jump before the loop
        // went on through it: `if x then end while 1 do while 1 do break
        // end end`.)
        if (opcodeAt(j) != op::JMP || (j == head && !(target(j) == last + 1 && jumpedThrough(j, j)))) continue;
        bool breaks = target(j) == last + 1 || (sentOnward && target(j) == onward) ||
                      (backAfter && j > forEnd && target(j) == head && popsAsBreak(j));
        broken = broken || breaks;
        pops = pops || (breaks && popsAsBreak(j));
      }
      for (int32_t j = head; j < last && !tested; ++j)
        tested = isConditionalJump(opcodeAt(j)) && target(j) > last && !toBreak(j);
      bool landed = landings_[static_cast<size_t>(last)] > 0 && landedOn(head, last);
      // (Nor does the JMP over the else part of an if after the inner
      // loop, which a test after that loop jumps past, where a break after
      // a statement, or in a then part of its own, shows the loop: the JMP
      // of `elseif nil` jumps past the JMP over an else part too.)
      auto overElse = [&](int32_t jump) { return testJumpsTo(jump + 1, last + 1, jump); };
      bool lastBefore = true, afterElse = true;
      for (size_t n = m + 1; n < outer && afterElse; ++n) {
        lastBefore = lastBefore && crosses(head, jumpsBack[n].second);
        afterElse = lastBefore || overElse(jumpsBack[n].second);
      }
      for (int32_t j = head + 1; j < last && afterElse && !lastBefore; ++j)
        lastBefore = opcodeAt(j) == op::JMP && target(j) == last + 1 &&
                     ((isEnder(j - 1) && !isJump(opcodeAt(j - 1))) ||
                      (isConditionalJump(opcodeAt(j - 1)) && target(j - 1) == j + 1));
      // Or where the outer JMP back comes right after it, no test goes to
      // the head and no jump past the outer JMP back: an if at the end of
      // the outer body whose else part is empty would have a test that
      // jumps there, a break of the outer loop jumps past, and a loop
      // inside may have no break: `while 1 do while 1 do if x then return
      // end end end`. A test to the head that a loop inside ends after is
      // that loop's, where a JMP before the test breaks to right after that
      // loop's JMP back: no jump from outside an if lands inside its then
      // part. `while 1 do while 1 do while 1 do if x then break end ...
      // if y then break end end ... end end`.
      bool adjacent = m + 1 == outer && last + 1 == jumpsBack[outer].second;
      int32_t brokenTo = -1;  // the farthest such exit a JMP so far breaks to
      for (int32_t j = head; j < last && adjacent; ++j) {
        uint32_t opcode = opcodeAt(j);
        bool toHead = isConditionalJump(opcode) && target(j) == head && brokenTo <= j + 1;
        adjacent = !toHead && !(isJump(opcode) && target(j) > last);
        if (opcode == op::JMP && target(j) > j + 1 && target(j) <= last && opcodeAt(target(j) - 1) == op::JMP &&
            target(target(j) - 1) == head)
          brokenTo = std::max(brokenTo, target(j));
      }
      // So where only statements without jumps lie between it and the
      // outer JMP back, and no jump inside goes past it: it ends no then
      // part, whose if would have a test to the else part after it, nor is
      // it a break, whose loop would end in a jump there, unless the outer
      // loop's exit sends its breaks on to the head too: `while 1 do while
      // 1 do ... end local y end`.
      bool outerSendsBack = outerEnd + 1 < size && opcodeAt(outerEnd + 1) == op::JMP &&
                            sameTarget(target(outerEnd + 1), head);
      bool straightAfter = m + 1 == outer && last + 1 < outerEnd && !outerSendsBack;
      for (int32_t q = last + 1; q < outerEnd && straightAfter; ++q)
        straightAfter = !isJump(opcodeAt(q));
      for (int32_t j = head; j < last && straightAfter; ++j)
        straightAfter = !(isJump(opcodeAt(j)) && target(j) > last);
      adjacent = adjacent || straightAfter;
      if (loops_.size() == found && !untilNil && (broken || adjacent) && !tested && !landed &&
          (lastBefore || pops) && !crosses(head, last))
        loops_.push_back({LoopInfo::kWhile, head, last, -1});
      // Or a repeat whose until ends in nil, as the last JMP back may be,
      // where a break that pops locals shows it: `while 1 do repeat local
      // x break until x or nil g() end`. (Without one, the tests read as
      // well as an if at the end of the outer loop, whose else part
      // follows; a JMP to that part may be the nil of its condition.) The
      // nil's JMP may be the only way back: `until x and nil`, which
      // jumps there. No loop that a jump back may end crosses it.
      if (loops_.size() == found && pops && (landed || leftBefore(head, last)) && !crosses(head, last)) {
        untilNil_[static_cast<size_t>(last)] = true;
        loops_.push_back({LoopInfo::kRepeat, head, last, -1});
      }
      // A loop found is the loop around for those inside it that begin
      // at the head too: `while 1 do while 1 do while x do ... end ... end
      // end`.
      if (loops_.size() != found) {
        outer = m;
        outerEnd = last;
        untilNil = loops_.back().kind == LoopInfo::kRepeat;
      }
    }
    // A JMP to itself at the head is an empty `while 1 do end` there.
    // (Were it a break or the test of `if nil` that the compiler sent on to
    // the head, it would compile the same.)
    size_t first = k;
    while (first > 0 && jumpsBack[first - 1].first == head) --first;
    bool innermost = loops_.back().head == head && loops_.back().last == head;
    if (first != k && jumpsBack[first].second == head && !innermost)
      loops_.push_back({LoopInfo::kWhile, head, head, -1});
  }
  // A conditional jump back ends a repeat's until test, unless a JMP back
  // to the same head follows it: then it jumped to the end of an if at the
  // end of that while loop, and the compiler sent it on to the head.
  // The loops found so far end in JMPs back, in the order of their heads.
  size_t whileLoops = loops_.size();
  auto jumpLoopsAt = [&](int32_t head) {
    auto end = loops_.begin() + static_cast<long>(whileLoops);
    auto first = std::lower_bound(loops_.begin(), end, head,
                                  [](const LoopInfo& l, int32_t h) { return l.head < h; });
    auto past = std::find_if(first, end, [head](const LoopInfo& l) { return l.head != head; });
    return std::make_pair(first, past);
  };
  auto whileEnd = [&](int32_t head) {
    auto [first, past] = jumpLoopsAt(head);
    return first != past ? first->last : -1;
  };
  // Tests back to one head with statements between them end loops nested
  // in each other: repeat repeat ... until a ... until b.
  // (Tests of one condition have only expression code and tests between.)
  auto statementBetween = [this](int32_t head, int32_t from, int32_t to) {
    for (int32_t pc = from; pc < to; ++pc) {
      auto i = static_cast<size_t>(pc);
      if (dead_[i] || groupOf_[i] >= 0 || nilInUntil_[i] || !isEnder(pc)) continue;
      // A test that jumps to the instruction after it is an if of its own
      // (but in a loose plan it may be `x or 1`); one that jumps back past
      // the head ends a loop inside.
      if (!isConditionalJump(OP(function_.code[i])) || (target(pc) == pc + 1 && !loose_) ||
          (target(pc) < pc && target(pc) > head))
        return true;
    }
    return false;
  };
  // True where a jump back goes to pc.
  auto loopBeginsAt = [&](int32_t pc) {
    for (const auto* back : {&testsBack, &jumpsBack}) {
      auto t = std::lower_bound(back->begin(), back->end(), std::pair<int32_t, int32_t>(pc, -1));
      if (t != back->end() && t->first == pc) return true;
    }
    return false;
  };
  // So do tests back with a break out of the first between head and it:
  // repeat repeat break until a until b. The break may have been sent on
  // through the JMP back of a while loop at the exit, where it ends a then
  // part, pops locals or ends the body, or through a JMP forward there, the
  // break of a loop that begins at the exit: `repeat break until a repeat
  // break until b`.
  // (A break of a for loop inside is that loop's, and so is one of a
  // loop with a JMP back that begins after the head: it went on through
  // that loop's exit. The JMP of a nil that ends an until condition sends
  // nothing on.)
  auto breaksTo = [&](int32_t from, int32_t to, int32_t exit) {
    bool jumpBack = opcodeAt(exit) == op::JMP && target(exit) < exit && !untilNil_[static_cast<size_t>(exit)];
    bool jumpOn = opcodeAt(exit) == op::JMP && target(exit) > exit && loopBeginsAt(exit);
    int32_t forEnd = -1;  // the end of the loop inside that the pc is in
    for (int32_t pc = from; pc < to; ++pc) {
      if (forEnd_[static_cast<size_t>(pc)] >= 0) forEnd = std::max(forEnd, forEnd_[static_cast<size_t>(pc)]);
      if (pc > from) forEnd = std::max(forEnd, whileEnd(pc));
      if (opcodeAt(pc) != op::JMP) continue;
      if (target(pc) == exit || (jumpOn && pc > forEnd && target(pc) == target(exit))) return true;
      if (!jumpBack || pc <= forEnd || target(pc) != target(exit)) continue;
      // (So is one after a statement, right before the test's operands,
      // which no jump reaches: nothing but a break ends the repeat's body
      // there. The JMP of a nil in a condition follows a test.)
      bool beforeUnreached = pc > from && isEnder(pc - 1) && !isJump(opcodeAt(pc - 1)) &&
                             landings_[static_cast<size_t>(pc) + 1] == 0 && pureBetween(pc + 1, to);
      if (beforeElseJump(pc) || popsAsBreak(pc) || beforeUnreached) return true;
    }
    return false;
  };
  int32_t last = -1;
  // A while loop without a test of its own, `while 1`: nothing in it
  // jumps to its exit but breaks (nor where the compiler sent a jump to
  // the exit on).
  // (A test after a statement of the body that goes there may have been
  // sent on through a break after it: `while 1 do ... if x then end
  // break end`.)
  auto whileOne = [&](int32_t head) {
    int32_t end = whileEnd(head);
    // The loop's own condition: tests and their operands from the head.
    int32_t condition = conditionEnd(head, end);
    int32_t breakAfter = -1;  // the last break seen, walking back
    for (int32_t pc = end - 1; pc >= head; --pc) {
      if (opcodeAt(pc) == op::JMP && sameTarget(target(pc), end + 1)) breakAfter = pc;
      if (isConditionalJump(opcodeAt(pc)) && sameTarget(target(pc), end + 1) &&
          (breakAfter < 0 || pc < condition))
        return false;
    }
    return end >= 0;
  };
  // A break out of it makes it an until test where a JMP back to the
  // same head follows: while 1 do repeat break until x ... end.
  std::vector<bool> ends(testsBack.size());
  for (size_t k = 0; k < testsBack.size(); ++k) {
    auto [head, pc] = testsBack[k];
    ends[k] = whileEnd(head) < pc || (breaksTo(head, pc, pc + 1) && whileOne(head) && !crosses(head, pc));
  }
  // So do the tests back to that head before it, inside the repeat it
  // ends, but for those at the end of a while loop with that head that
  // ends before it: `while 1 do repeat repeat until x ... break ... until
  // y end`, and for the test of a while loop that begins after the head,
  // sent on through a break at its exit: `while 1 do repeat ... while x do
  // end break until y end`.
  for (size_t k = testsBack.size(); k-- > 1;) {
    if (!ends[k] || testsBack[k - 1].first != testsBack[k].first || ends[k - 1]) continue;
    int32_t head = testsBack[k - 1].first, pc = testsBack[k - 1].second, until = testsBack[k].second;
    auto [first, past] = jumpLoopsAt(head);
    bool whileBetween = std::any_of(first, past, [&](const LoopInfo& l) { return l.last > pc && l.last < until; });
    ends[k - 1] = !whileBetween && !crosses(head, pc);
  }
  for (size_t k = 0; k < testsBack.size(); ++k) {
    auto [head, pc] = testsBack[k];
    // A JMPF that tests a lone nil jumps where `not nil` is true: no
    // until condition ends in it, whose last test jumps back where the
    // condition is false.
    if (ends[k]) {
      bool mayEnd = last >= 0 && !(opcodeAt(last) == op::JMPF && testsOneNil(last));
      if (mayEnd && (statementBetween(head, last + 1, pc) || breaksTo(head, last, last + 1)))
        loops_.push_back({LoopInfo::kRepeat, head, last, -1});
      last = pc;
    }
    bool headEnds = k + 1 == testsBack.size() || testsBack[k + 1].first != head;
    if (headEnds && last >= 0) loops_.push_back({LoopInfo::kRepeat, head, last, -1});
    if (headEnds) last = -1;
  }
  // A JMP back to the head of a repeat from inside it, where the repeat's
  // exit sends nothing there, ends a while loop at that head: the last one
  // ends the outermost, `repeat while 1 do f() end break until y`.
  for (size_t r = whileLoops, repeats = loops_.size(); r < repeats; ++r) {
    int32_t head = loops_[r].head, until = loops_[r].last;
    if (until + 1 < size && resolve(until + 1) == head) continue;
    auto back = std::lower_bound(jumpsBack.begin(), jumpsBack.end(), std::pair<int32_t, int32_t>(head, until));
    if (back == jumpsBack.begin() || (--back)->first != head) continue;
    int32_t end = back->second;
    auto [first, past] = jumpLoopsAt(head);
    bool ended = std::any_of(first, past, [&](const LoopInfo& l) { return l.last >= end && l.last < until; });
    if (!ended && leavesByExit(head, end) && !crosses(head, end)) loops_.push_back({LoopInfo::kWhile, head, end, -1});
  }
  extendUntilTests();
  findUntilTrueLoops();
  for (const LoopInfo& l : loops_) {
    loopHead_[static_cast<size_t>(l.head)] = true;
    if (!l.untilTrue) loopEnd_[static_cast<size_t>(l.last)] = true;
    else
      untilTrueHead_[static_cast<size_t>(l.last)] =
          std::max(untilTrueHead_[static_cast<size_t>(l.last)], l.head);
  }
  // The JMP that begins a while loop and leaves it is the test of
  // `while nil` (or a break, which the same code reads as): no jump to the
  // head was sent on through it. Where a jump before it goes where it
  // goes, as the exit of a loop or the end of an if right before, it is
  // the break of `while 1`, which sent that jump on. (`if c then while nil
  // do end end` compiles the same.) It may leave backwards, sent on
  // through the JMP back of a loop around that comes right after.
  auto leaves = [&](const LoopInfo& l) {
    int32_t exit = l.last + 1;
    return target(l.head) > l.last ||
           (exit < size && opcodeAt(exit) == op::JMP && target(exit) == target(l.head));
  };
  // Backwards, a test in the loop around that goes where it goes shows
  // that: the exit test of a loop that ends right before it, `while x do
  // end while 1 do break end` as the end of a loop's body, or a test of
  // the condition of the loop around, `while x or y do while 1 do break
  // end end`. (The JMP of `while nil` is no JMP that pending jumps join;
  // where the test went there itself, the two read the same.)
  // So does the prepare instruction of a for loop that ends there.
  auto exitSentOn = [&](int32_t pc) {
    int32_t to = target(pc);
    for (int32_t q = pc - 1; to < pc && q >= to && q >= pc - kLookBack; --q)
      if (isConditionalJump(opcodeAt(q)) && target(q) == to) return true;
    for (int32_t q = pc - 1; to < pc && q >= 0 && q >= pc - kLookBack; --q)
      if (forEnd_[static_cast<size_t>(q)] == pc - 1 && target(q) == to) return true;
    return false;
  };
  for (const LoopInfo& l : loops_)
    if (l.kind == LoopInfo::kWhile && opcodeAt(l.head) == op::JMP && leaves(l) &&
        !jumpedThrough(l.head, l.head) && !exitSentOn(l.head))
      landedOn_[static_cast<size_t>(l.head)] = true;

  // In the order of heads, the outermost first at each: loopsAt reads it
  // so. Loops nest or follow each other; they never cross.
  std::sort(loops_.begin(), loops_.end(), [](const LoopInfo& a, const LoopInfo& b) {
    return a.head != b.head ? a.head < b.head : a.last > b.last;
  });
  std::vector<const LoopInfo*> open;
  for (const LoopInfo& l : loops_) {
    while (!open.empty() && open.back()->last < l.head) open.pop_back();
    if (!open.empty() && l.last > open.back()->last)
      throw PlacedFailure(l.last, "the loop crosses another");
    open.push_back(&l);
  }
}

// An until condition may end in tests after its last test back, that
// jump to the exit where it is true: `until g and (u or 1)`, whose 1 the
// compiler left out. A break shows it, which jumps there, or a test of
// the condition before them.
void JumpPlan::extendUntilTests() {
  const auto size = static_cast<int32_t>(function_.code.size());
  for (LoopInfo& l : loops_) {
    if (l.kind != LoopInfo::kRepeat || !isConditionalJump(opcodeAt(l.last))) continue;
    // The tests after it, with only expression code between, all jump to
    // the instruction after the last of them, or where a JMP there sends
    // them on.
    std::vector<int32_t> tests;
    int32_t end = -1;
    for (int32_t pc = l.last + 1; pc < size; ++pc) {
      uint32_t opcode = opcodeAt(pc);
      // (A test back to the head is one of the condition's before.)
      bool toNext = target(pc) == pc + 1 || (pc + 1 < size && opcodeAt(pc + 1) == op::JMP &&
                                             target(pc) != l.head && sameTarget(target(pc), pc + 1));
      if (isConditionalJump(opcode) && toNext) {
        end = pc;
        break;
      }
      if (isConditionalJump(opcode)) {
        tests.push_back(pc);
        continue;
      }
      if (isEnder(pc) || isJump(opcode) || localStarts_[static_cast<size_t>(pc)]) break;
    }
    // (Or on to a later operand: `until x and (y and z or (w or 1))`.)
    int32_t exit = end + 1;
    auto leaves = [&](int32_t t) {
      return target(t) != l.head && (sameTarget(target(t), exit) || (target(t) > t + 1 && target(t) <= end));
    };
    if (end < 0 || depth_[static_cast<size_t>(exit)] != depth_[static_cast<size_t>(l.last) + 1] ||
        !std::all_of(tests.begin(), tests.end(), leaves))
      continue;
    // So does a test of the condition before its last test back: `until x
    // or (y and (z or 1))`. (A test of the body jumps no further than the
    // until test but on through a break.) One to the instruction after
    // that test leaves the loop there, where a loop after may begin; one
    // to the head is a test of the condition.
    for (int32_t pc = l.head; pc < l.last; ++pc)
      if ((opcodeAt(pc) == op::JMP || isConditionalJump(opcodeAt(pc))) && target(pc) != l.last + 1 &&
          target(pc) != l.head && sameTarget(target(pc), exit)) {
        l.last = end;
        break;
      }
  }
}

std::vector<int32_t> JumpPlan::innermostLoopExits(std::vector<int32_t>* heads) const {
  const auto size = static_cast<int32_t>(function_.code.size());
  std::vector<int32_t> exit(static_cast<size_t>(size), -1);
  if (heads) heads->assign(static_cast<size_t>(size), -1);
  // Outer loops first, so that inner ones overwrite them.
  std::vector<std::pair<int32_t, int32_t>> spans;
  for (const LoopInfo& l : loops_) spans.emplace_back(l.head, l.last);
  for (int32_t pc = 0; pc < size; ++pc)
    if (forEnd_[static_cast<size_t>(pc)] >= 0) spans.emplace_back(pc + 1, forEnd_[static_cast<size_t>(pc)]);
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;
  });
  for (auto [first, last] : spans)
    for (int32_t pc = first; pc <= last; ++pc) {
      exit[static_cast<size_t>(pc)] = last + 1;
      if (heads) (*heads)[static_cast<size_t>(pc)] = first;
    }
  return exit;
}

// True for the JMP of a break that pops locals: POP n, JMP, PUSHNIL n.
// The POP may have joined the SETTABLE before it, which then pops below
// its table. (A jump that lands on the PUSHNIL makes it the first local
// of an else part after the JMP that ends a then part.)
bool JumpPlan::popsAsBreak(int32_t pc) const {
  const auto size = static_cast<int32_t>(function_.code.size());
  if (pc < 1 || pc + 1 >= size || opcodeAt(pc) != op::JMP || opcodeAt(pc + 1) != op::PUSHNIL ||
      isLandedOn(pc + 1))
    return false;
  uint32_t w = function_.code[static_cast<size_t>(pc) - 1];
  int64_t pops = 0;
  if (OP(w) == op::POP) pops = U(w);
  else if (OP(w) == op::SETTABLE) pops = depth_[static_cast<size_t>(pc) - 1] - A(w) - depth_[static_cast<size_t>(pc)];
  return pops > 0 && pops == U(function_.code[static_cast<size_t>(pc) + 1]);
}

int32_t JumpPlan::localsEnd(int32_t from, int32_t to, int64_t level) const {
  for (int32_t pc = from; pc < to; ++pc) {
    auto i = static_cast<size_t>(pc);
    if (!dead_[i] && lowestDepth(function_.code[i], depth_[i]) < level) return pc;
  }
  return to;
}

bool JumpPlan::inScopeAt(int32_t pc, int64_t level) const {
  if (function_.lineInfo.empty()) return true;  // no debug records
  auto live = std::count_if(function_.localVars.begin(), function_.localVars.end(),
                            [pc](const LocalVarInfo& l) { return l.startPc <= pc && pc < l.endPc; });
  return live >= level;
}

// A break pops the locals of its loop, jumps to the loop's exit and counts
// them back in with a PUSHNIL that never runs: POP n, JMP, PUSHNIL n. Where
// no loop found holds such a break, it is one of `repeat ... until 1`. The
// loop ends before the exit; it begins with the statement that declares
// the first of the locals popped, the latest start that holds them.
void JumpPlan::findUntilTrueLoops() {
  const auto size = static_cast<int32_t>(function_.code.size());
  // Most functions of a data file have no JMP at all.
  if (std::none_of(function_.code.begin(), function_.code.end(), [](uint32_t w) { return OP(w) == op::JMP; }))
    return;
  std::vector<int32_t> innerExit = innermostLoopExits();
  std::vector<LoopInfo> found;
  // A break that pops nothing shows where it ends a then part, and leaves
  // the loop, which ends after the if. (A nil of the condition jumps to
  // the else part.)
  auto endsThenPart = [this](int32_t pc, int32_t exit) { return exit > target(pc + 1) && beforeElseJump(pc); };
  // Or where it leaves an else part: the JMP over that part, after the
  // then part of a test that jumps to it, goes to a place before the
  // JMP's target. (Parts nest; only a break jumps out of one. Between
  // the tests of `if x or (y and nil) then` and the nil's JMP, which they
  // jump over, lies no statement.)
  std::vector<int32_t> firstTestTo(static_cast<size_t>(size) + 1, size);
  for (int32_t t = size - 1; t >= 0; --t)
    if (isConditionalJump(opcodeAt(t)) && target(t) >= 0 && target(t) <= size)
      firstTestTo[static_cast<size_t>(target(t))] = t;
  std::vector<int32_t> statementsBefore(static_cast<size_t>(size) + 1, 0);
  for (int32_t pc = 0; pc < size; ++pc) {
    auto i = static_cast<size_t>(pc);
    bool ends = !dead_[i] && groupOf_[i] < 0 && isEnder(pc) && !isJump(opcodeAt(pc));
    statementsBefore[i + 1] = statementsBefore[i] + (ends ? 1 : 0);
  }
  // (Or the JMP of `if 1 then else` right after a for loop, which sends
  // the loop's FORPREP on. Where jumps may be sent on through breaks, a
  // test to an else part that begins with one went on through it.)
  auto overElse = [&](int32_t q) {
    int32_t test = firstTestTo[static_cast<size_t>(q) + 1];
    if (sentOn_ && test > q && opcodeAt(q + 1) == op::JMP && target(q + 1) > q + 1)
      test = firstTestTo[static_cast<size_t>(target(q + 1))];
    return opcodeAt(q) == op::JMP && !dead_[static_cast<size_t>(q)] && groupOf_[static_cast<size_t>(q)] < 0 &&
           ((test < q && statementsBefore[static_cast<size_t>(q)] > statementsBefore[static_cast<size_t>(test)]) ||
            forLoopJumpsThrough(q));
  };
  auto leavesBlock = [&](int32_t pc, int32_t exit) {
    for (int32_t q = pc - 1; q >= 0 && q >= pc - kLookBack; --q)
      if (isJump(opcodeAt(q)) && target(q) > pc && target(q) < exit && overElse(q)) return true;
    return false;
  };
  // Or where it leaves a then part: the nearest test before it jumps past
  // it, but not as far. The JMP that ends a then part is its last
  // instruction; where that goes where this one does, it may have sent
  // this one on. A JMP between them that goes where the test goes may
  // have sent the test on: the else part may begin there.
  auto leavesThenPart = [&](int32_t pc, int32_t exit) {
    for (int32_t q = pc - 1; q >= 0 && q >= pc - kLookBack; --q) {
      int32_t partEnd = target(q);
      if (!isConditionalJump(opcodeAt(q)) || dead_[static_cast<size_t>(q)] || groupOf_[static_cast<size_t>(q)] >= 0 ||
          partEnd <= pc + 1 || partEnd >= exit)
        continue;
      if (partEnd - pc > kLookBack || (opcodeAt(partEnd - 1) == op::JMP && sameTarget(target(partEnd - 1), exit)))
        return false;
      // Nor where only tests follow up to there: the JMP is the nil of
      // that condition, `if x or (nil and y) then`, and so are the JMPs
      // among them that go where it goes.
      if (isConditionalJump(opcodeAt(partEnd - 1))) {
        int32_t end = conditionEnd(pc + 1, partEnd);
        while (end < partEnd && opcodeAt(end) == op::JMP && target(end) == target(pc)) end = conditionEnd(end + 1, partEnd);
        if (end == partEnd) return false;
      }
      for (int32_t j = pc + 1; j < partEnd; ++j)
        if (opcodeAt(j) == op::JMP && target(j) == partEnd) return false;
      return true;
    }
    return false;
  };
  auto testsBackBetween = [this](int32_t from, int32_t to, int32_t head) {
    if (to - from > kLookBack) return true;  // too far to tell
    for (int32_t q = from; q < to; ++q)
      if (isConditionalJump(opcodeAt(q)) && target(q) == head) return true;
    return false;
  };
  for (int32_t pc = 1; pc + 1 < size; ++pc) {
    if (opcodeAt(pc) != op::JMP || dead_[static_cast<size_t>(pc)]) continue;
    int32_t exit = target(pc);
    // A loop that ends right before the JMP back of a while sends its
    // breaks on to the head of the while. (The JMP of a nil that ends an
    // until condition sends nothing on. A test between that goes to the
    // head went there through that loop's end: it ends a loop itself,
    // `repeat local x break until a or 1`.)
    int32_t whileLast = innerExit[static_cast<size_t>(pc)] - 1;
    if (exit < pc && whileLast > pc + 1 && opcodeAt(whileLast) == op::JMP && target(whileLast) == exit &&
        !untilNil_[static_cast<size_t>(whileLast)] && !isConstantTest(whileLast) &&
        !testsBackBetween(pc + 1, whileLast, exit))
      exit = whileLast;
    if (exit <= pc + 1) continue;
    // (The JMP over an else part after a break is no jump's target.)
    bool thenEnd = !isLandedOn(pc + 1) && endsThenPart(pc, exit);
    if (!popsAsBreak(pc) && !thenEnd && !leavesBlock(pc, exit) && !leavesThenPart(pc, exit)) continue;
    int32_t loopExit = innerExit[static_cast<size_t>(pc)];
    if (loopExit >= 0 && sameTarget(exit, loopExit)) continue;  // a break of that loop
    int64_t level = depth_[static_cast<size_t>(pc)];
    // The locals such a break pops stay in scope after its PUSHNIL, which
    // never runs: up to the loop's exit only the end of their block takes
    // them off. `if 0 then local x else a = nil end` pops x and jumps
    // over the else part the same way, but its else part takes the nil.
    // The debug records show it too: the block that popped x has ended.
    if (popsAsBreak(pc)) {
      int64_t kept = level + U(function_.code[static_cast<size_t>(pc) + 1]);
      int32_t end = localsEnd(pc + 2, exit, kept);
      if ((end < exit && opcodeAt(end) != op::POP) || !inScopeAt(pc, kept)) continue;
      // Where jumps may be sent on, the JMP right after the POP that ends
      // their block may have taken the break on: `if c then repeat local x
      // break until 1 else ... end`.
      if (sentOn_ && end + 1 < exit && opcodeAt(end + 1) == op::JMP && target(end + 1) == exit) exit = end + 1;
      // Without them both readings give the same code. After a break
      // nothing but the end of its block (a POP, or the JMP over an else
      // part) runs unless a jump lands there; a statement that nothing
      // reaches reads as that else part instead.
      uint32_t after = opcodeAt(pc + 2);
      bool reached = pc + 2 == exit || after == op::POP || after == op::JMP || isLandedOn(pc + 2);
      if (function_.lineInfo.empty() && !thenEnd && !leavesBlock(pc, exit) && !reached) continue;
    }
    // (The nil and 1 of a comparison's value lie at the level below it.)
    auto statementStart = [&](int32_t from) {
      while (from > 0 && (depth_[static_cast<size_t>(from)] > level || dead_[static_cast<size_t>(from)])) --from;
      return from;
    };
    int32_t head = statementStart(pc - 1);
    // Nothing jumps into a loop from before it: the statement of a test
    // that jumps into the body, `if c then local a break end`, is in it.
    for (int32_t q = head - 1; q >= 0 && q >= head - kLookBack; --q)
      if (q < head && isJump(opcodeAt(q)) && target(q) > head && target(q) < exit)
        head = statementStart(q);
    if (depth_[static_cast<size_t>(head)] != level || depth_[static_cast<size_t>(exit)] != level) continue;
    LoopInfo loop{LoopInfo::kRepeat, head, exit - 1, -1, true};
    bool crosses = false;
    for (const LoopInfo& l : loops_)
      crosses = crosses || (l.head < head && l.last >= head && l.last < loop.last) ||
                (l.head > head && l.head <= loop.last && l.last > loop.last);
    if (crosses) continue;
    // The breaks of one loop share it: the first one found gives the head.
    bool known = false;
    for (LoopInfo& l : found)
      if (l.last == loop.last) {
        l.head = std::min(l.head, head);
        known = true;
      }
    if (!known) found.push_back(loop);
  }
  loops_.insert(loops_.end(), found.begin(), found.end());
}

// The JMPs over else parts, each matched with the if whose last test jumps
// to the else part it skips: the nearest test before it that does. A JMP
// is no such jump when it ends a while loop or leaves the innermost loop.
// This matters where the compiler sent the jumps of nested ifs that end
// together on to one place: their tests then look like one condition,
// and only the count of JMPs over else parts tells them apart.
void JumpPlan::findEscapes() {
  const auto size = static_cast<int32_t>(function_.code.size());
  const std::vector<int32_t>& head = innerHead_;
  const std::vector<int32_t>& exit = innerExit_;
  std::vector<bool> escape(static_cast<size_t>(size), false);
  for (int32_t pc = 0; pc + 1 < size; ++pc) {
    auto i = static_cast<size_t>(pc);
    escape[i] = OP(function_.code[i]) == op::JMP && !dead_[i] && !isConstantTest(pc) &&
                !untilNil_[i] &&
                (!leavesInnermostLoop(pc) || (pc > 0 && target(pc) == head[i] && breakBeforeElseJump(pc - 1))) &&
                !(loose_ && jumpsToTest(pc));
  }
  for (const LoopInfo& l : loops_)
    if (l.kind == LoopInfo::kWhile) escape[static_cast<size_t>(l.last)] = false;

  // The tests that may end an if's condition: the conditional jumps, the
  // JMPs of constant tests, and the nil that ends `if x or nil then ...
  // else`, after a test that jumps over it (to an empty then part, which
  // the JMP over the else part sends on, forward or to the head of a loop
  // whose body the if ends).
  auto overNil = [this](int32_t pc) {
    int32_t to = target(pc - 1);
    return to == pc + 1 || (opcodeAt(pc + 1) == op::JMP && to == target(pc + 1) &&
                            (to > pc + 1 || loopHead_[static_cast<size_t>(to)]));
  };
  auto owns = [&](int32_t pc) {
    return isConditionalJump(opcodeAt(pc)) ||
           (opcodeAt(pc) == op::JMP &&
            (isConstantTest(pc) ||
             (pc > 0 && isConditionalJump(opcodeAt(pc - 1)) && overNil(pc) && skipsThenPart(pc))));
  };
  // The tests not matched yet, by where their jumps end up and by the
  // loop they are in: an if and its else part lie in one loop.
  auto key = [&](int32_t to, int32_t pc) {
    return pairKey(to, exit[static_cast<size_t>(pc)]);
  };
  auto testKey = [&](int32_t pc) { return key(resolve(target(pc)), pc); };
  // (What lands on a JMP back goes no further than its target: the JMP
  // there was written before.)
  auto escapeKey = [&](int32_t pc) {
    int32_t next = pc + 1;
    bool back = next < size && opcodeAt(next) == op::JMP && !isConstantTest(next) && target(next) <= next;
    int32_t to = back ? target(next) : resolve(next);
    return key(to, pc);
  };
  std::unordered_map<int64_t, std::vector<int32_t>> tests, escapes;  // all, in pc order
  for (int32_t pc = 0; pc + 1 < size; ++pc) {
    auto i = static_cast<size_t>(pc);
    if (dead_[i] || groupOf_[i] >= 0) continue;
    if (owns(pc)) tests[testKey(pc)].push_back(pc);
    if (escape[i]) escapes[escapeKey(pc)].push_back(pc);
  }
  auto countAfter = [](const std::vector<int32_t>& pcs, int32_t pc) {
    return static_cast<int64_t>(pcs.end() - std::upper_bound(pcs.begin(), pcs.end(), pc));
  };
  std::vector<bool> taken(static_cast<size_t>(size), false);
  std::vector<std::pair<int32_t, int32_t>> matched;  // (test, JMP), in the order of the JMPs
  // The JMPs after `pc` that skip to where a test jumps, and that no test
  // after `pc` can be the owner of, need one of the tests before.
  auto leavesEnough = [&](int32_t pc, int32_t first, int32_t owner) {
    for (int32_t test = first; test < owner; ++test) {
      auto i = static_cast<size_t>(test);
      if (!owns(test) || dead_[i] || groupOf_[i] >= 0) continue;
      int64_t k = testKey(test);
      auto e = escapes.find(k);
      if (e == escapes.end()) continue;
      // In a loose plan a JMP that ends the then part of `if 1 then`
      // needs none: the compiler dropped that test.
      int64_t need = countAfter(e->second, pc) - countAfter(tests[k], pc);
      if (loose_)
        need -= std::count_if(std::upper_bound(e->second.begin(), e->second.end(), pc), e->second.end(),
                              [&](int32_t j) { return endsTruePart(j); });
      // The nearest tests first; an if around this one holds every if
      // matched so far that begins in it.
      const std::vector<int32_t>& pool = tests[k];
      for (auto before = std::lower_bound(pool.begin(), pool.end(), first);
           need > 0 && before != pool.begin();) {
        int32_t outer = *--before;
        if (taken[static_cast<size_t>(outer)]) continue;
        bool crosses = false;
        for (auto m = matched.rbegin(); m != matched.rend() && m->second > outer && !crosses; ++m)
          crosses = m->first < outer;
        if (!crosses) --need;
      }
      if (need > 0) return false;
    }
    return true;
  };
  // No test inside a then part jumps past the end of its if but on through
  // a break there: where one does, the JMP after it is no JMP over an else
  // part of the test before. (`if x or x then repeat break until 1 ...`:
  // the break sends the first test on to where it goes.)
  // Nor does one jump into the else part after its start: there the test
  // before the JMP is one of the condition of an if that the JMP's then
  // part begins (`if x or y then if 1 then else end elseif z then`).
  // Where the JMP was sent on back to a loop's head there is no end to
  // pass, but a test that leaves the loop is one of its condition, and so
  // is the test before: `while x or y do if 1 then else end end`.
  auto sentOnAfter = [&](int32_t q, int32_t jmp) {
    for (int32_t j = q + 1; j < jmp; ++j)
      if (opcodeAt(j) == op::JMP && sameTarget(target(j), target(q))) return true;
    return false;
  };
  auto jumpsPastEnd = [&](int32_t owner, int32_t jmp) {
    if (target(jmp) < jmp) {
      int32_t out = exit[static_cast<size_t>(jmp)];
      for (int32_t q = owner + 1; q < jmp && out >= 0; ++q)
        if (isConditionalJump(opcodeAt(q)) && target(q) > q && sameTarget(target(q), out) && !sentOnAfter(q, jmp))
          return true;
      return false;
    }
    for (int32_t q = owner + 1; q < jmp; ++q) {
      if (isConditionalJump(opcodeAt(q)) && target(q) > jmp + 1 && target(q) < target(jmp)) return true;
      if (!isConditionalJump(opcodeAt(q)) || target(q) <= target(jmp)) continue;
      if (!sentOnAfter(q, jmp)) return true;
    }
    // Nor does a test inside the else part jump past its end, but out of
    // its loop or on through a JMP that ends the part: `if (x or nil) and
    // a and b or c then` has no else part. (Near the JMP only: the walk
    // stays linear.)
    int32_t end = target(jmp);
    for (int32_t q = jmp + 1; q < end && q <= jmp + kCrossReach; ++q) {
      int32_t to = target(q), out = exit[static_cast<size_t>(q)];
      if (!isConditionalJump(opcodeAt(q)) || to <= end || (out >= 0 && sameTarget(to, out))) continue;
      if (!(opcodeAt(end) == op::JMP && sameTarget(to, target(end)))) return true;
    }
    return false;
  };
  // The if of the owner of a JMP over an else part ends after the first
  // instruction of that part. A test before the owner inside the same
  // loop that leaves it by no break before the owner, nor after that
  // first instruction, ends its own if at a break inside the owner's if,
  // which it would hold: `while x do if a then elseif b then if c then
  // elseif d or e then break end else break end end`, where d's if is no
  // owner of the JMP before the last break.
  // For each pc, the nearest target of the jumps before it that go past
  // the instruction after it, but for those out of their own loop.
  std::vector<int32_t> spanEnd(static_cast<size_t>(size), size);
  {
    std::priority_queue<int32_t, std::vector<int32_t>, std::greater<>> past;
    for (int32_t pc = 1; pc < size; ++pc) {
      int32_t p = pc - 1, own = exit[static_cast<size_t>(p)];
      if (isJump(opcodeAt(p)) && target(p) > p && !(own >= 0 && sameTarget(target(p), own)))
        past.push(target(p));
      while (!past.empty() && past.top() <= pc + 1) past.pop();
      if (!past.empty()) spanEnd[static_cast<size_t>(pc)] = past.top();
    }
  }
  auto crossesEarlierIf = [&](int32_t owner, int32_t jmp) {
    auto i = static_cast<size_t>(jmp);
    int32_t out = exit[i], first = head[i];
    int32_t lastInside = target(jmp) == jmp + 1 ? jmp : jmp + 1;
    if (out < 0) return false;
    // (The tests of a while condition leave the loop by themselves, and
    // so may those of the owner's condition, through a break that begins
    // its then part or its else part.) Near tests only, and breaks near
    // the JMP: the walk stays linear.
    int32_t condition = conditionEnd(first, owner);
    int32_t last = std::min(out, lastInside + kCrossReach);
    // A test whose condition's last test a break follows jumps to that
    // break as to its then part: `if x or y then break end`.
    auto toThenPart = [&](int32_t q) {
      int32_t pc = conditionEnd(q + 1, owner);
      return pc < owner && opcodeAt(pc) == op::JMP && target(pc) == out && isConditionalJump(opcodeAt(pc - 1));
    };
    // Where a jump goes first, or the JMP it was sent on through.
    auto landing = [&](int32_t from, int32_t to) {
      int32_t through = from + 1;
      while (through < to && through < last && !(opcodeAt(through) == op::JMP && target(through) == to))
        ++through;
      return through;
    };
    for (int32_t q = std::max(condition, owner - kCrossReach); q < owner; ++q) {
      // The if of q ends right before one of the breaks after it, and
      // inside the part that a jump before q goes past it to, where no
      // jump between q and the owner goes on past that break but out of
      // the loop: one that ends before the owner crosses nothing.
      int32_t bound = std::min(out, spanEnd[static_cast<size_t>(q)]);
      if (!isConditionalJump(opcodeAt(q)) || groupOf_[static_cast<size_t>(q)] >= 0 ||
          !sameTarget(target(q), out) || bound <= owner || conditionEnd(q + 1, owner) == owner ||
          toThenPart(q))
        continue;
      int32_t stop = bound < out ? bound + 1 : out;
      if (stop > last) continue;
      bool leaves = false, crosses = true;
      int32_t reach = q + 1;
      for (int32_t x = q + 1; x < stop && crosses; ++x) {
        uint32_t opcode = opcodeAt(x);
        int32_t to = target(x);
        if (opcode == op::JMP && to == out) {
          if (reach <= x) {
            leaves = true;
            crosses = x > owner && x <= lastInside;
          }
        } else if (x < owner && (opcode == op::JMP || isConditionalJump(opcode)) && to > x &&
                   !sameTarget(to, out)) {
          reach = std::max(reach, landing(x, to));
        }
      }
      if (leaves && crosses) return true;
    }
    return false;
  };
  std::unordered_map<int64_t, std::vector<int32_t>> open;  // the tests seen, not matched yet
  for (int32_t pc = 0; pc + 1 < size; ++pc) {
    auto i = static_cast<size_t>(pc);
    if (dead_[i] || groupOf_[i] >= 0) continue;
    if (owns(pc)) open[testKey(pc)].push_back(pc);
    if (!escape[i]) continue;
    auto candidates = open.find(escapeKey(pc));
    if (candidates == open.end()) continue;
    std::vector<int32_t>& pool = candidates->second;
    while (!pool.empty() && taken[static_cast<size_t>(pool.back())]) pool.pop_back();
    if (pool.empty()) continue;
    int32_t owner = pool.back();
    if (farElse_)
      owner = *std::find_if(pool.begin(), pool.end(),
                            [&](int32_t test) { return !taken[static_cast<size_t>(test)]; });
    for (auto other = pool.rbegin(); !farElse_ && crossesEarlierIf(owner, pc);) {
      while (++other != pool.rend() && taken[static_cast<size_t>(*other)]) {}
      if (other == pool.rend()) break;
      owner = *other;
    }
    if (jumpsPastEnd(owner, pc)) continue;
    escapeOf_[static_cast<size_t>(owner)] = pc;
    matched.emplace_back(owner, pc);
    // The other tests of its condition, wherever they jump, belong to no
    // other if: the most tests that form one condition and leave one for
    // each if around it whose JMP over its else part skips to the same place.
    int32_t first = owner;
    for (int32_t start : conditionStarts(owner))
      if (leavesEnough(pc, start, owner)) {
        first = start;
        break;
      }
    for (int32_t test = first; test <= owner; ++test) taken[static_cast<size_t>(test)] = true;
  }
  // The compiler sends a jump on only through the JMPs it writes for
  // breaks, loop ends and else parts: a test whose else part would begin
  // with any other JMP (an `if nil`) skips to somewhere else. So does one
  // whose else part would begin with a constant test that leaves it, and
  // no loop.
  std::vector<bool> owned(static_cast<size_t>(size), false);
  for (int32_t j : escapeOf_)
    if (j >= 0) owned[static_cast<size_t>(j)] = true;
  auto leavesElse = [&](int32_t j) {
    int32_t first = j + 1, to = resolve(target(first));
    return isConstantTest(first) && to > resolve(target(j)) && !leavesInnermostLoop(first);
  };
  // Nor is a JMP an else part's whose last instruction jumps out of it to
  // where neither a JMP at its end nor a loop's exit sends it: on, or back
  // to before it, to the head of a loop whose body an if ends, where the
  // compiler sent a JMP over an else part through the loop's JMP back.
  auto jumpsOut = [&](int32_t j) {
    int32_t end = target(j), last = end - 1;
    if (last <= j || opcodeAt(last) != op::JMP || (target(last) <= end && target(last) >= j))
      return false;
    bool sentOn = opcodeAt(end) == op::JMP && sameTarget(target(last), end);
    return !sentOn && !leavesInnermostLoop(last);
  };
  // (But where the test's jump went on through that JMP, which the
  // compiler wrote, to inside the else part: the JMP of the empty then
  // part of `if 1 then else`, which begins it.)
  for (int32_t test = 0; test < size; ++test) {
    int32_t& j = escapeOf_[static_cast<size_t>(test)];
    if (j < 0) continue;
    int32_t next = j + 1;
    bool sentThrough = opcodeAt(next) == op::JMP && target(test) == target(next) && target(next) > next + 1 &&
                       target(next) < target(j);
    if ((escape[static_cast<size_t>(next)] && !owned[static_cast<size_t>(next)] && !sentThrough) ||
        leavesElse(j) || jumpsOut(j))
      j = -1;
  }
  isEscape_.assign(static_cast<size_t>(size), false);
  for (int32_t j : escapeOf_)
    if (j >= 0) isEscape_[static_cast<size_t>(j)] = true;
  // A JMP that begins a loop where the test of an if before went on
  // through it is the break of `while 1`: the JMP of a nil takes no jumps
  // with it. So it is at the start of an else part that the test goes
  // past, and at the start of a then part where the condition's last
  // test goes elsewhere and no test between jumps there: `if x or y then
  // while 1 do break ... end end`.
  takesJumpsOn_.assign(static_cast<size_t>(size), false);
  for (int32_t test = 0; test < size; ++test) {
    int32_t next = escapeOf_[static_cast<size_t>(test)] + 1;
    if (next > 0 && next < size && opcodeAt(next) == op::JMP && loopHead_[static_cast<size_t>(next)] &&
        target(test) != next && target(test) == target(next))
      takesJumpsOn_[static_cast<size_t>(next)] = true;
  }
  for (const LoopInfo& l : loops_) {
    int32_t h = l.head, last = h - 1;
    if (h < 2 || opcodeAt(h) != op::JMP || target(h) <= h || !isConditionalJump(opcodeAt(last)) ||
        target(last) == target(h))
      continue;
    // (Back over the condition's code: tests and their operands.)
    for (int32_t q = last - 1; q >= 0 && q >= last - kLookBack && !loopHead_[static_cast<size_t>(q) + 1]; --q) {
      if (isConditionalJump(opcodeAt(q)) && target(q) == target(h)) {
        takesJumpsOn_[static_cast<size_t>(h)] = true;
        break;
      }
      if (isEnder(q) && !isConditionalJump(opcodeAt(q)) && !valueOf(q)) break;
    }
  }
}

// The first tests of the conditions that may end in the test at `last`,
// the longest first.
std::vector<int32_t> JumpPlan::conditionStarts(int32_t last) const {
  std::vector<int32_t> tests{last};  // from the last back
  int64_t level = depth_[static_cast<size_t>(last) + 1];
  for (int32_t pc = last - 1; pc >= 0; --pc) {
    auto i = static_cast<size_t>(pc);
    if (!isConditionalJump(OP(function_.code[i])) || groupOf_[i] >= 0 || dead_[i]) {
      if (!dead_[i] && groupOf_[i] < 0 && isEnder(pc)) break;
      continue;
    }
    if (!pureBetween(pc + 1, tests.back()) || depth_[i + 1] != level || loopHead_[i + 1] ||
        loopHead_[static_cast<size_t>(tests.back())] || target(pc) == pc + 1 || escapeOf_[i] >= 0)
      break;
    tests.push_back(pc);
  }
  std::reverse(tests.begin(), tests.end());
  std::vector<int32_t> starts;
  for (size_t k = 0; k < tests.size(); ++k) {
    // A test before the condition jumps into it only where its code begins.
    bool intoIt = std::any_of(tests.begin(), tests.begin() + static_cast<long>(k), [&](int32_t pc) {
      int32_t t = target(pc);
      return t > tests[k - 1] + 1 && t <= last;
    });
    std::vector<int32_t> row(tests.begin() + static_cast<long>(k), tests.end());
    if (!intoIt && parseTests(row, last + 1, target(last))) starts.push_back(tests[k]);
  }
  return starts;
}

// A conditional jump, or a JMP forward, which may be the test of a nil;
// so is a JMP back that a test lands on: the nil's false exit was the end
// of a while body, whose JMP back sent it on.
bool JumpPlan::isTest(int32_t pc) const {
  uint32_t opcode = opcodeAt(pc);
  // A JMP that a loop or a condition before it jumps through is the
  // compiler's own (an else part's, a break's), which no constant test
  // makes.
  return isConditionalJump(opcode) || nilInUntil_[static_cast<size_t>(pc)] ||
         (opcode == op::JMP && (target(pc) > pc || isConstantTest(pc)) && !forLoopJumpsThrough(pc) &&
          (takesJumpsOn_.empty() || !takesJumpsOn_[static_cast<size_t>(pc)]) &&
          !loopEndJumpsThrough(pc) && !sendsIntoLoop(pc) &&
          !conditionJumpsThrough(pc) && !valueJumpsThrough(pc));
}

bool JumpPlan::valueJumpsThrough(int32_t pc) const {
  int g = valueEnding_[static_cast<size_t>(pc)];
  if (g < 0 || opcodeAt(pc) != op::JMP) return false;
  const JumpGroup& value = groups_[static_cast<size_t>(g)];
  int32_t over = pc - 4;  // the JMP over the value's POP, nil and 1
  return value.plainLast && over >= 0 && opcodeAt(over) == op::JMP && target(over) == target(pc) &&
         target(pc) != pc;
}

bool JumpPlan::allJumpTo(const std::vector<int32_t>& tests, int32_t pc) const {
  return std::all_of(tests.begin(), tests.end(), [&](int32_t t) { return target(t) == pc; });
}

// True when a nil among the tests jumps past pc to an else part: the
// condition goes on to there, `if nil and (x or 1) and y then ... else`.
// (A break or the JMP over an else part jumps elsewhere.) In a loose plan
// any test that jumps past the test at pc does: `if x and (y or 1) and z
// then`, `if x or (y and nil or z) then`.
bool JumpPlan::conditionGoesOn(const std::vector<int32_t>& tests, int32_t pc) const {
  if (loose_)
    return std::any_of(tests.begin(), tests.end(), [&](int32_t test) { return target(test) > pc; });
  return std::any_of(tests.begin(), tests.end(), [&](int32_t test) {
    return opcodeAt(test) == op::JMP && target(test) > pc + 1 && jumpsToElsePart(test);
  });
}

// True when the jump at pc goes to the start of an else part: right after
// the JMP over that part, which lies after pc.
bool JumpPlan::jumpsToElsePart(int32_t pc) const {
  int32_t elseStart = target(pc);
  return pc + 1 < elseStart && !isEscape_.empty() && isEscape_[static_cast<size_t>(elseStart) - 1] &&
         target(elseStart - 1) > elseStart;
}

// True when the JMP at pc ends a then part: the JMP over an else part
// follows, and a test before it jumps to that part. It is then a break,
// or a nil of the if's condition. (The JMP of an if inside that ends
// there would go where the JMP after it goes.)
bool JumpPlan::beforeElseJump(int32_t pc) const {
  int32_t escape = pc + 1;
  if (opcodeAt(pc) != op::JMP || escape >= static_cast<int32_t>(function_.code.size()) ||
      opcodeAt(escape) != op::JMP || target(escape) <= escape ||
      sameTarget(target(pc), target(escape)))
    return false;
  // (The nearest test before may have been sent on through a JMP that
  // begins the else part: `elseif 2 then`.)
  bool nearest = true;
  for (int32_t q = pc - 1; q >= 0 && q >= pc - kLookBack; --q) {
    if (!isConditionalJump(opcodeAt(q))) continue;
    if (target(q) == escape + 1) return true;
    if (nearest && opcodeAt(escape + 1) == op::JMP && target(q) > escape + 1 &&
        sameTarget(target(q), escape + 1))
      return true;
    nearest = false;
  }
  return false;
}

// True when the JMP at pc, right before the JMP over an else part that
// goes where it goes, back to a loop's head, ends the then part of an if
// whose test jumps to that else part: a break the compiler sent on with
// the exit of the loop it leaves, as it did the JMP over the else part,
// which ends where the loop goes on: `while 1 do while x do if y then
// break else f() end end end`. (Were it the JMP over an empty else part
// of an if inside, that if would read the same. Forward, the pair may be
// that JMP and a break: `if x then if y then else end break end`.)
bool JumpPlan::breakBeforeElseJump(int32_t pc) const {
  int32_t escape = pc + 1;
  if (escape + 1 >= static_cast<int32_t>(function_.code.size()) || opcodeAt(pc) != op::JMP ||
      opcodeAt(escape) != op::JMP || target(pc) != target(escape) || target(pc) > pc)
    return false;
  return testJumpsTo(escape + 1, 0, pc);
}

// True when the jump at pc leaves its innermost loop: a break. (A jump to
// the loop's own head went there from its JMP back, which the compiler
// points at the head itself, or was a break sent there through a JMP back
// at the exit; a break of `while 1` that begins the loop sent it nowhere.)
bool JumpPlan::leavesInnermostLoop(int32_t pc) const {
  auto i = static_cast<size_t>(pc);
  int32_t to = innerExit_[i];
  if (to >= 0 && target(pc) == innerHead_[i]) return resolve(to) == innerHead_[i];
  return to >= 0 && sameTarget(target(pc), to);
}

// True when a conditional jump in [from, to), no further back than
// kLookBack, goes to pc.
bool JumpPlan::testJumpsTo(int32_t pc, int32_t from, int32_t to) const {
  for (int32_t q = to - 1; q >= from && q >= to - kLookBack; --q)
    if (isConditionalJump(opcodeAt(q)) && target(q) == pc) return true;
  return false;
}

// True when a jump other than one of the tests lands on pc.
bool JumpPlan::landedFromOutside(const std::vector<int32_t>& tests, int32_t pc) const {
  auto own = std::count_if(tests.begin(), tests.end(), [&](int32_t t) { return target(t) == pc; });
  return landings_[static_cast<size_t>(pc)] > static_cast<uint32_t>(own);
}

// True when the JMP at pc goes to the operands of a test after it, which
// jumps further on: the code between them is an expression's. (The last
// test of an else part never jumps past the part's end.)
bool JumpPlan::jumpsToTest(int32_t pc) const {
  int32_t test = target(pc) - 1;
  if (test <= pc + 1 || !isConditionalJump(opcodeAt(test)) || target(test) <= test + 1 ||
      groupOf_[static_cast<size_t>(test)] >= 0)
    return false;
  // Tests of the same condition may lie between: `(x or nil) and a and b
  // or c`.
  int64_t level = depth_[static_cast<size_t>(pc) + 1];
  int32_t from = pc + 1;
  for (int32_t q = pc + 1; q < test; ++q)
    if (isConditionalJump(opcodeAt(q)) && groupOf_[static_cast<size_t>(q)] < 0 && target(q) > q &&
        depth_[static_cast<size_t>(q) + 1] == level) {
      if (!pureBetween(from, q)) return false;
      from = q + 1;
    }
  return pureBetween(from, test) && depth_[static_cast<size_t>(test) + 1] == level;
}

// Tests that may join the test at `first`: each follows the one before
// with only expression code between, and leaves the stack as deep as the
// first does.
std::vector<int32_t> JumpPlan::forwardCandidates(int32_t first, bool loopHeader) const {
  std::vector<int32_t> tests{first};
  const auto size = static_cast<int32_t>(function_.code.size());
  int64_t level = depth_[static_cast<size_t>(first) + 1];
  int32_t from = first + 1;  // where the expression code before pc begins
  for (int32_t pc = first + 1; pc < size; ++pc) {
    auto i = static_cast<size_t>(pc);
    if (!isTest(pc) || groupOf_[i] >= 0 || dead_[i]) continue;
    // A test deeper in the stack that jumps to the instruction after it
    // begins a value inside an operand, `a == (x and nil or y)`; so does
    // one that jumps further into the operand, `a or f((b or 1) and r)`.
    if (depth_[i + 1] > level && target(pc) > pc && depth_[static_cast<size_t>(target(pc))] > level &&
        pureBetween(from, pc)) {
      from = pc + 1;
      continue;
    }
    if (!pureBetween(from, pc) || depth_[i + 1] != level ||
        loopHead_[static_cast<size_t>(tests.back()) + 1] || loopHead_[i])
      break;  // a loop that begins after a test is no part of its condition
    // A JMP past the exit of the loop it is in, after that loop's head, is
    // a break the compiler sent on: an if in the loop ends inside it.
    if (!loopHeader && OP(function_.code[i]) == op::JMP && !innerExit_.empty() && innerExit_[i] >= 0 &&
        target(pc) > innerExit_[i] && innerHead_[i] < first)
      break;
    // A test that jumps to the instruction after it guards nothing: it
    // can only be the last of its condition (an if with an empty body).
    // (But for the test of a constant there: `x and nil or nil`, whose
    // first nil the compiler leaves out; and in a loop's condition, which
    // an if cannot begin: `while (x or 1) and y do`.)
    if (target(tests.back()) == tests.back() + 1 && !isConstantTest(tests.back() + 1) &&
        !loopHeader && !conditionGoesOn(tests, pc))
      break;
    // Nor does one more test join the last test of an if with an else,
    // but a nil that jumps with it to an else part after it: the JMP of
    // an if inside the then part would go no further than the part's end.
    bool nilToElse = opcodeAt(pc) == op::JMP && target(tests.back()) == target(pc) &&
                     jumpsToElsePart(pc);
    // In a loose plan so does a test that jumps where a test before it
    // goes, past it: `if x or (y and (z or 1)) then` with an else part,
    // whose 1 the compiler left out, and `if x or (y and (z and w or 1))`.
    bool orOne = loose_ && target(pc) > pc && std::any_of(tests.begin(), tests.end(), [&](int32_t t) {
                   return target(t) == target(pc);
                 });
    if (escapeOf(tests.back()) >= 0 && !nilToElse && !orOne) break;
    // A JMP that the test before it jumps over ends an empty then part,
    // but in a loose plan where it jumps to the operands of a test that
    // jumps elsewhere: `if (g or nil) and g or h`. One that goes where
    // that test goes may end one as well (its nil reads as well as an if
    // of its own, but in a loose plan, where it may be the second nil of
    // `nil and nil and x`: no jump but the condition's own lands after
    // it, as one does on the else part after the JMP of a then part). No
    // then part ends in the head of a while loop.
    if (OP(function_.code[i]) == op::JMP && !loopHeader && !isConstantTest(pc) &&
        ((target(tests.back()) == pc + 1 && !skipsThenPart(pc) && !(loose_ && jumpsToTest(pc))) ||
         (target(tests.back()) == target(pc) && !nilToElse && !(loose_ && !landedFromOutside(tests, pc + 1)))))
      break;
    tests.push_back(pc);
    from = pc + 1;
  }
  return tests;
}

bool JumpPlan::jumpedThrough(int32_t pc, int32_t before) const {
  int32_t to = target(pc);
  return to > pc && !firstJumpTo_.empty() && firstJumpTo_[static_cast<size_t>(to)] < before;
}

bool JumpPlan::sendsIntoLoop(int32_t pc) const {
  if (opcodeAt(pc) != op::JMP || !loopHead_[static_cast<size_t>(pc)] || !jumpedThrough(pc, pc)) return false;
  return std::any_of(loops_.begin(), loops_.end(),
                     [&](const LoopInfo& l) { return l.head == pc && l.last >= target(pc); });
}

void JumpPlan::findUntilTests() {
  std::unordered_set<int32_t> lasts;  // the test of an inner loop ends the search
  for (const LoopInfo& l : loops_) lasts.insert(l.last);
  for (LoopInfo& l : loops_) {
    if (l.kind != LoopInfo::kRepeat || l.untilTrue) continue;
    std::vector<int32_t> tests{l.last};  // from the last back, reversed below
    int64_t level = depth_[static_cast<size_t>(l.last) + 1];
    int32_t checked = l.last;  // the code from here to the last test found is expression code
    for (int32_t pc = l.last - 1; pc >= l.head && lasts.count(pc) == 0; --pc) {
      auto i = static_cast<size_t>(pc);
      if (!isTest(pc) || groupOf_[i] >= 0 || dead_[i]) {
        if (!dead_[i] && groupOf_[i] < 0 && isEnder(pc)) break;
        continue;
      }
      // A JMP to the exit is a break where a jump before the loop goes
      // where it goes: the compiler sent that on through it. (The JMP of a
      // nil, which goes there in a negated part, sends nothing on.)
      if (opcodeAt(pc) == op::JMP && sameTarget(target(pc), l.last + 1) && jumpedThrough(pc, l.head))
        break;
      // The JMP over an else part ends the if before the condition, whose
      // tests lie after that part.
      if (isEscape_[i] && target(pc) > pc) {
        while (tests.size() > 1 && tests.back() < target(pc)) tests.pop_back();
        break;
      }
      // A test deeper in the stack that jumps forward inside the operand
      // of a later test is one of a value there: `until x or f(a and nil
      // or b)`.
      if (depth_[i + 1] > level && target(pc) > pc && target(pc) <= checked) {
        if (!pureBetween(pc + 1, checked)) break;
        checked = pc;
        continue;
      }
      if (!pureBetween(pc + 1, checked) || depth_[i + 1] != level) break;
      // An if with an empty body ends here; but in a loose plan the test
      // may be `x or 1`, whose 1 the compiler left out: `until a or (x or
      // 2 and b)`.
      if (target(pc) == pc + 1 && !(loose_ && isConditionalJump(opcodeAt(pc)))) break;
      int32_t later = tests.back();
      if (opcodeAt(later) == op::JMP && !(later == l.last && untilNil_[static_cast<size_t>(later)]) &&
          !nilInUntil_[static_cast<size_t>(later)] &&
          (target(pc) == later + 1 || target(pc) == target(later)))
        break;  // that JMP may end an empty then part
      tests.push_back(pc);
      checked = pc;
    }
    std::reverse(tests.begin(), tests.end());
    // The longest row that parses: tests that do not fit were an if's.
    for (size_t first = 0; first < tests.size(); ++first) {
      std::vector<int32_t> row(tests.begin() + static_cast<long>(first), tests.end());
      std::optional<ConditionTree> tree = parseTests(row, l.last + 1, l.head);
      if (tree) {
        l.group = addGroup({JumpGroup::kUntil, std::move(row), std::move(*tree), -1, false, {}});
        break;
      }
    }
    if (l.group < 0) throw PlacedFailure(l.last, "the until test is no condition");
    // The operands of the first test begin at the loop's level.
    int32_t first = groups_[static_cast<size_t>(l.group)].tests.front();
    int64_t base = depth_[static_cast<size_t>(first) + 1];
    int32_t start = first;
    while (start > l.head && depth_[static_cast<size_t>(start)] > base) --start;
    untilStart_[static_cast<size_t>(start)] = true;
  }
}

// The tests that begin a loop's condition as `(x or 1) and rest` does:
// they all jump to the push that begins rest, or, onToLater, on to a
// later one of them: `while g(x and nil or nil and nil or y) do`.
std::optional<JumpGroup> JumpPlan::valuePrefix(const std::vector<int32_t>& tests, bool onToLater) const {
  int32_t rest = tests.back() + 1;
  for (int32_t pc : tests)
    if (int32_t t = target(pc);
        t != rest && (!onToLater || t <= pc || !std::binary_search(tests.begin(), tests.end(), t - 1)))
      return std::nullopt;
  std::optional<ConditionTree> tree = parseTests(tests, rest, rest);
  if (!tree) return std::nullopt;
  JumpGroup group{JumpGroup::kIf, tests, std::move(*tree), -1, false, {}};
  findValueRest(group);
  if (group.restPc < 0) return std::nullopt;
  group.restIsValue = true;
  return group;
}

// The first test after the test at pc that may continue its condition.
int32_t JumpPlan::conditionAfter(int32_t pc, int64_t level, bool orDeeper) const {
  const auto size = static_cast<int32_t>(function_.code.size());
  if (level < 0) level = depth_[static_cast<size_t>(pc) + 1];
  for (int32_t next = pc + 1; next < size; ++next) {
    auto i = static_cast<size_t>(next);
    if (!isConditionalJump(OP(function_.code[i])) || groupOf_[i] >= 0 || dead_[i]) continue;
    bool atLevel = depth_[i + 1] == level || (orDeeper && depth_[i + 1] > level);
    if (!pureBetween(pc + 1, next) || !atLevel || loopHead_[i]) return -1;
    return next;
  }
  return -1;
}

void JumpPlan::findWhileTests() {
  const auto size = static_cast<int32_t>(function_.code.size());
  for (LoopInfo& l : loops_) {
    if (l.kind != LoopInfo::kWhile) continue;
    int32_t first = -1;
    for (int32_t pc = l.head; pc < l.last && first < 0; ++pc) {
      auto i = static_cast<size_t>(pc);
      // The tests inside an and/or value are its operands' own.
      if (const JumpGroup* value = valueOf(pc); value && value->final > pc + 1) {
        pc = value->final - 1;
        continue;
      }
      if (dead_[i] || groupOf_[i] >= 0) continue;
      if (isTest(pc)) first = pc;
      else if (isEnder(pc)) break;
    }
    if (first < 0 || !pureBetween(l.head, first)) continue;  // while 1
    // A test that leaves a value on the stack begins no condition, but
    // for the prefix of a value inside an operand of its first test:
    // `while a > (x and nil or b) do`.
    int64_t level = depth_[static_cast<size_t>(l.head)];
    bool inOperand = depth_[static_cast<size_t>(first) + 1] != level;
    std::vector<int32_t> tests = forwardCandidates(first, true);
    std::optional<JumpGroup> prefix = valuePrefix(tests);
    // Values of that kind may follow each other in the operand, where the
    // tests of a loop's condition would join: `while g(x and nil or (y
    // and nil or z)) do` reads as `g((x and nil or y) ~= nil and nil or z)`.
    if (inOperand && !prefix && tests.size() > 1) prefix = valuePrefix({first});
    if (inOperand && !prefix && tests.size() > 1) prefix = valuePrefix(tests, true);
    if (inOperand && !prefix) continue;  // while 1
    std::vector<JumpGroup> prefixes;
    if (prefix) prefixes.push_back(std::move(*prefix));
    while (!prefixes.empty()) {
      int32_t last = prefixes.back().tests.back();
      int32_t next = conditionAfter(last, inOperand ? level : -1);
      if (next >= 0) {
        tests = forwardCandidates(next, true);
        break;
      }
      // (Or in a later operand of the same call: `while g(x and nil or y,
      // z and nil or w) do`.)
      int32_t after = inOperand ? conditionAfter(last, -1, true) : -1;
      std::optional<JumpGroup> chained;
      if (after >= 0) chained = valuePrefix({after});
      if (!chained) break;
      prefixes.push_back(std::move(*chained));
    }
    if (!prefixes.empty() && tests.front() <= prefixes.back().tests.back()) continue;
    // Later tests may have the prefix of a value inside their operands
    // too: `while a and b > (x and nil or c) do`.
    std::vector<JumpGroup> inner;
    for (;;) {
      int32_t next = tests.back() + 1;
      while (next < l.last && (!isTest(next) || groupOf_[static_cast<size_t>(next)] >= 0 ||
                               dead_[static_cast<size_t>(next)]))
        ++next;
      // (A loop that begins after a test is no part of the condition.)
      if (next >= l.last || depth_[static_cast<size_t>(next) + 1] == level ||
          loopHead_[static_cast<size_t>(tests.back()) + 1] || !pureBetween(tests.back() + 1, next))
        break;
      std::optional<JumpGroup> nested = valuePrefix(forwardCandidates(next, true));
      if (!nested) break;
      int32_t after = conditionAfter(nested->tests.back(), level);
      if (after < 0) break;
      inner.push_back(std::move(*nested));
      std::vector<int32_t> more = forwardCandidates(after, true);
      tests.insert(tests.end(), more.begin(), more.end());
    }
    // The test of an if with an else is no part of a while's condition.
    auto owner = std::find_if(tests.begin() + 1, tests.end(),
                              [this](int32_t pc) { return escapeOf(pc) >= 0; });
    tests.erase(owner, tests.end());
    int32_t exit = l.last + 1 < size ? l.last + 1 : l.last;
    // The compiler sends a condition's exit on through other jumps, never
    // through its own loop's head: a test that jumps there (when the head
    // is the JMP of `while nil`) is an if of the body.
    // (But where the loop shares its head with `while 1` around it,
    // whose JMP back comes right after it.)
    bool sharedHead = opcodeAt(l.head) != op::JMP && exit < size && opcodeAt(exit) == op::JMP &&
                      target(exit) == l.head;
    // The longest condition of the row's first tests that ends where the
    // loop does.
    auto condition = [&](std::vector<int32_t> row) {
      for (; !row.empty(); row.pop_back()) {
        bool nilLast = opcodeAt(row.back()) == op::JMP;
        bool toOwnHead = target(row.back()) == l.head && !sharedHead;
        // `while nil do`: the head's JMP alone leaves the loop.
        bool nilAlone = nilLast && row.size() == 1 && row.front() == l.head &&
                        isConstantTest(l.head);
        // In a loose plan the last test may go to the body, where it falls
        // through to: `while g or (h and (k or 2)) do`, whose 2 the compiler
        // left out. (An empty body is the JMP back, which sends it on.)
        int32_t body = row.back() + 1;
        bool toBody = loose_ && !nilLast &&
                      (target(row.back()) == body || (body == l.last && sameTarget(target(row.back()), body)));
        if ((nilLast && !nilAlone && !isConstantTest(row.back())) ||
            !((!toOwnHead && sameTarget(target(row.back()), exit)) || toBody))
          continue;
        std::optional<ConditionTree> tree = parseTests(row, row.back() + 1, exit);
        if (!tree) continue;
        for (JumpGroup& value : prefixes) addGroup(std::move(value));
        for (JumpGroup& nested : inner)
          if (nested.tests.back() < row.back()) addGroup(std::move(nested));
        l.group = addGroup({JumpGroup::kWhile, std::move(row), std::move(*tree), -1, false, {}});
        return true;
      }
      return false;
    };
    // A JMP to the exit that the test right before it jumps over is the
    // break of `if x then break end` as well as the nil of `while a and (x
    // or nil) do`. The break reads the way people write: the condition
    // ends before that test. (Not where a later test jumps to the exit
    // with no such break after it, which only a condition explains, nor
    // where a nil follows that is no such break.)
    auto breaks = [&](int32_t pc) {
      return opcodeAt(pc) == op::JMP && !isConstantTest(pc) && pc > 0 &&
             isConditionalJump(opcodeAt(pc - 1)) && sameTarget(target(pc - 1), pc + 1) &&
             sameTarget(target(pc), exit);
    };
    auto breakAfter = [&](int32_t test) {
      for (int32_t pc = test + 1; pc < l.last && pc <= test + kLookBack; ++pc) {
        if (breaks(pc)) return true;
        if (isConditionalJump(opcodeAt(pc))) {
          if (!sameTarget(target(pc), exit) && !sameTarget(target(pc), pc + 2)) return false;
        } else if (opcodeAt(pc) == op::JMP || !pureBetween(pc, pc + 1)) {
          return false;
        }
      }
      return false;
    };
    auto cut = tests.begin() + 1;
    while (cut != tests.end() && !(breaks(*cut) && *(cut - 1) == *cut - 1)) ++cut;
    // (Nor where values begin inside the operands of the tests, whose
    // prefixes the condition holds.)
    bool cuts = cut != tests.end() && prefixes.empty() && inner.empty() &&
                std::all_of(cut + 1, tests.end(), [&](int32_t pc) {
                  if (!isConditionalJump(opcodeAt(pc))) return breaks(pc);
                  return !sameTarget(target(pc), exit) || breakAfter(pc);
                });
    if (cuts && cut - 1 == tests.begin()) continue;  // while 1
    if (cuts && condition({tests.begin(), cut - 1})) continue;
    condition(std::move(tests));
  }
}

// Where the condition of an if made of the tests goes when false: where
// its last test jumps; but in a loose plan a last test that jumps to the
// instruction after it was `x or 1` (`if a and (x or 1) then`), and a test
// that jumps past it goes there.
int32_t JumpPlan::ifFalseExit(const std::vector<int32_t>& tests) const {
  int32_t last = tests.back();
  if (!loose_ || target(last) != last + 1) return target(last);
  // (Or back, to the head of a loop whose body the if ends.)
  for (int32_t pc : tests)
    if (target(pc) > last + 1 || target(pc) < tests.front()) return target(pc);
  return target(last);
}

// The test of an if before the JMP at pc, with a statement between, that
// goes where the JMP goes with no JMP between that can have sent it on,
// where the JMP leaves the innermost loop around it; else -1. The compiler
// sent that test through this JMP, which is then a break, as the JMP of a
// constant test never is. Jumps to the JMP would have been sent on too.
int32_t JumpPlan::sendsTestOn(int32_t pc) const {
  const std::vector<int32_t>& head = innerHead_;
  const std::vector<int32_t>& exit = innerExit_;
  auto i = static_cast<size_t>(pc);
  if (opcodeAt(pc) != op::JMP || exit[i] < 0) return -1;
  int32_t to = target(pc);
  // A break that begins its loop took the jumps to the loop's head with
  // it; only the loop's own jumps back land there.
  bool atHead = pc == head[i];
  uint32_t back = 0;
  for (int32_t q = pc + 1; atHead && q < exit[i]; ++q)
    if (isJump(opcodeAt(q)) && target(q) == pc) ++back;
  if (landings_[i] > back || !sameTarget(to, exit[i])) return -1;
  int32_t stop = atHead ? -1 : head[i];
  for (int32_t test = pc - 1; test > stop && test >= pc - kLookBack; --test) {
    uint32_t opcode = opcodeAt(test);
    if (opcode == op::JMP && sameTarget(target(test), to)) return -1;
    // (Nor did one before a test that jumps past the JMP elsewhere: an if
    // that ended at the JMP would cross that test's if.)
    if (isConditionalJump(opcode) && target(test) > pc && !sameTarget(target(test), to)) return -1;
    int g = groupOf_[static_cast<size_t>(test)];
    if (isConditionalJump(opcode) && target(test) == to && g >= 0 &&
        groups_[static_cast<size_t>(g)].kind == JumpGroup::kIf)
      return pureBetween(test + 1, pc) ? -1 : test;
  }
  return -1;
}

void JumpPlan::findIfTests() {
  const auto size = static_cast<int32_t>(function_.code.size());
  const std::vector<int32_t>& head = innerHead_;
  const std::vector<int32_t>& exit = innerExit_;
  // A JMP that leaves a loop with a JMP back, where no JMP after it in
  // the loop goes where it goes, is a break: a nil's JMP to there would
  // have been sent on through a break that ends its if. (`do break end if
  // x or 1 then local x end until x` in a loose plan.) Nor can an if end
  // at a later one where a jump before it goes back before the nil: no
  // loop that ends inside the if began before it, and the if's own jumps
  // go forward (`do break end if x or y then break end`).
  std::unordered_set<int64_t> loopsBack;  // (head, exit) of the loops with a JMP back
  for (const LoopInfo& l : loops_)
    if (!l.untilTrue) loopsBack.insert(pairKey(l.head, l.last + 1));
  auto lastBreak = [&](int32_t pc) {
    auto i = static_cast<size_t>(pc);
    if (opcodeAt(pc) != op::JMP || !leavesInnermostLoop(pc) || loopsBack.count(pairKey(head[i], exit[i])) == 0)
      return false;
    for (int32_t q = pc + 1; q < exit[i]; ++q) {
      if (opcodeAt(q) == op::JMP && sameTarget(target(q), exit[i])) return false;
      if (isJump(opcodeAt(q)) && target(q) < pc) return true;
    }
    return true;
  };
  // Where an if with an else part ends: the next statement begins there,
  // and no condition goes on across it.
  std::vector<bool> afterElse(static_cast<size_t>(size) + 1, false);
  for (int32_t pc = 0; pc < size; ++pc)
    if (isEscape_[static_cast<size_t>(pc)]) afterElse[static_cast<size_t>(target(pc))] = true;
  for (int32_t pc = 0; pc < size; ++pc) {
    auto i = static_cast<size_t>(pc);
    if (!isTest(pc) || groupOf_[i] >= 0 || dead_[i]) continue;
    // (A break that begins its loop is one, and shows where the if before
    // it ends, in any plan: the JMP of a nil takes no jumps with it.)
    if (int32_t test = sentOn_ || head[i] == pc ? sendsTestOn(pc) : -1; test >= 0) {
      sentThrough_[static_cast<size_t>(test)] = pc;
      continue;
    }
    // (Nor does a condition go on across such a break.)
    std::vector<int32_t> tests = forwardCandidates(pc, false);
    for (size_t k = 1; k < tests.size(); ++k)
      if (std::any_of(afterElse.begin() + tests[k - 1] + 1, afterElse.begin() + tests[k] + 1,
                      [](bool b) { return b; }) ||
          lastBreak(tests[k])) {
        tests.resize(k);
        break;
      }
    // A JMP that begins a statement is the nil of a condition where it
    // jumps into that condition, or where no other jump ends after it:
    // else it ends a then part, whose if jumps there to its else part.
    // (Nor after a PUSHNIL, whose nil it would join.)
    bool intoCondition =
        tests.size() > 2 && std::binary_search(tests.begin() + 1, tests.end() - 1, target(pc) - 1);
    // Nor is the JMP over an else part, which a test before it jumps past.
    bool landedAfter = pc + 1 < size && isLandedOn(pc + 1);
    if (OP(function_.code[i]) == op::JMP && !allJumpTo(tests, pc + 1) && !isConstantTest(pc) &&
        ((!intoCondition && (landedAfter || endsTruePart(pc))) || isEscape_[i] ||
         (pc > 0 && OP(function_.code[i - 1]) == op::PUSHNIL) || lastBreak(pc)))
      continue;
    while (!tests.empty()) {
      // A nil ends no condition: but alone it may begin a value, `nil and
      // nil or rest`.
      bool nilLast = opcodeAt(tests.back()) == op::JMP;
      if (nilLast && tests.size() > 1 && !skipsThenPart(tests.back()) &&
          !isConstantTest(tests.back())) {
        tests.pop_back();
        continue;
      }
      int32_t falseExit = ifFalseExit(tests);
      // A JMP out of the loop that begins a statement, in a condition whose
      // if would end where the loop does, is `do break end`: that if ends
      // at a break after it, which may as well end the if after the break.
      if (tests.size() > 1 && tests.front() == pc && OP(function_.code[i]) == op::JMP && pc > 0 &&
          isEnder(pc - 1) && !isJump(opcodeAt(pc - 1)) && exit[i] >= 0 &&
          sameTarget(target(pc), exit[i]) && sameTarget(falseExit, exit[i]))
        break;
      std::optional<ConditionTree> tree = parseTests(tests, tests.back() + 1, falseExit);
      if (tree) {
        JumpGroup group{JumpGroup::kIf, tests, std::move(*tree), -1, false, {}};
        group.falseExit = falseExit;
        // The JMP over the else part of a condition that ends in `or 1`
        // is the last test's.
        int32_t last = tests.back();
        if (loose_ && target(last) == last + 1 && escapeOf_[static_cast<size_t>(last)] < 0)
          for (int32_t t : tests)
            if (int32_t& j = escapeOf_[static_cast<size_t>(t)]; j >= 0 && t != last) {
              escapeOf_[static_cast<size_t>(last)] = j;
              j = -1;
            }
        findValueRest(group);
        if (group.takenPrefix >= 0) {
          JumpGroup& inner = groups_[static_cast<size_t>(group.takenPrefix)];
          inner.restIsValue = true;
          inner.restIsIf = false;
        }
        takeEmptyElse(group);
        markSentOn(group);
        if (!nilLast || tests.size() > 1 || group.restPc >= 0) addGroup(std::move(group));
        break;
      }
      tests.pop_back();
    }
  }
}

// The compiler sends jumps on only through the JMPs it writes itself (of
// breaks, else parts, loops), never through the JMP of a nil: a JMP that
// begins the then part of an if whose condition goes to that part
// through it is no test of a condition.
void JumpPlan::markSentOn(const JumpGroup& group) {
  int32_t then = group.tests.back() + 1;
  if (group.restPc >= 0 || opcodeAt(then) != op::JMP || isConstantTest(then)) return;
  std::vector<Label> exits = jumpExits(group.tree, group.tests.size());
  for (size_t k = 0; k < exits.size(); ++k)
    if (exits[k].kind == Label::kTrue && target(group.tests[k]) != then)
      takesJumpsOn_[static_cast<size_t>(then)] = true;
}

// `if x then else end` compiles as `x and nil and nil or rest` does: the
// JMP over the empty else part is the second nil. Where the names of the
// statement after it were named first, the value reads the code (and the
// compiler's constant table) the way it was written.
void JumpPlan::takeEmptyElse(JumpGroup& group) {
  int32_t last = group.tests.back();
  int32_t over = escapeOf_[static_cast<size_t>(last)];
  if (group.restPc >= 0 || over != last + 1 || target(last) != over + 1 || target(over) != over + 1)
    return;
  JumpGroup value{JumpGroup::kIf, group.tests, {}, -1, false, {}};
  value.tests.push_back(over);
  value.falseExit = over + 1;
  findValueRest(value);
  if (!value.restIsValue) return;
  std::optional<ConditionTree> tree = parseTests(value.tests, over + 1, over + 1);
  if (!tree) return;
  value.tree = std::move(*tree);
  escapeOf_[static_cast<size_t>(last)] = -1;
  isEscape_[static_cast<size_t>(over)] = false;
  group = std::move(value);
}

// The rest of `(x or 1) and rest` when the tests can be x: they all jump
// to the push that begins it, which begins no statement and no loop. Lua
// 4.0 has no call or index of a parenthesized value: rest takes in the
// reads and calls that follow on its slot (a call that gives more or less
// than one result is no part of a value), and a constructor or a closure
// that begins there is whole.
void JumpPlan::findValueRest(JumpGroup& group) const {
  const auto size = static_cast<int32_t>(function_.code.size());
  const std::vector<uint32_t>& code = function_.code;
  int32_t rest = group.tests.back() + 1;
  if (rest + 1 >= size || loopHead_[static_cast<size_t>(rest)] ||
      localStarts_[static_cast<size_t>(rest)])
    return;
  // Every test jumps to rest or on to a later test: both exits of the
  // condition are rest.
  const std::vector<int32_t>& tests = group.tests;
  size_t toRest = 0;
  for (int32_t pc : tests) {
    int32_t t = target(pc);
    if (t == rest) ++toRest;
    else if (t <= pc || !std::binary_search(tests.begin(), tests.end(), t - 1)) return;
  }
  // Other jumps there make it the end of a block: of an elseif, say.
  if (landings_[static_cast<size_t>(rest)] != toRest) return;
  switch (OP(code[static_cast<size_t>(rest)])) {
    // The rest may be an operand that the instruction which takes it holds
    // itself, a key or a number: `t[(x and nil) or k]`, always inside a
    // statement.
    case op::GETDOTTED: case op::GETINDEXED: case op::ADDI:
      group.restPc = rest;
      group.restEnd = rest + 1;
      group.restIsValue = true;
      return;
    case op::PUSHNIL: case op::PUSHINT: case op::PUSHSTRING: case op::PUSHNUM:
    case op::PUSHNEGNUM: case op::PUSHUPVALUE: case op::GETLOCAL: case op::GETGLOBAL:
    case op::CREATETABLE: case op::CLOSURE:
      break;
    // Or an and/or value that begins with a nil: `(x and nil) or nil and y`.
    case op::JMP:
      if (!valueOf(rest)) return;
      break;
    default:
      return;
  }
  int64_t slot = depth_[static_cast<size_t>(rest)];
  // The instructions that use the slot: they take it, or fill the table in it.
  auto fills = [&](int32_t pc) {
    uint32_t w = code[static_cast<size_t>(pc)];
    return (OP(w) == op::SETLIST || OP(w) == op::SETMAP) &&
           compilerDepthAfter(w, depth_[static_cast<size_t>(pc)]) - 1 == slot;
  };
  // A store of several targets leaves its table below the values: it
  // takes the slot even where it pops only the value.
  auto storesInto = [&](int32_t pc) {
    uint32_t w = code[static_cast<size_t>(pc)];
    return OP(w) == op::SETTABLE && depth_[static_cast<size_t>(pc)] - A(w) == slot;
  };
  auto uses = [&](int32_t pc) {
    return fills(pc) || storesInto(pc) ||
           lowestDepth(code[static_cast<size_t>(pc)], depth_[static_cast<size_t>(pc)]) <= slot;
  };
  // A value that begins with a nil pushes its operand only where it ends.
  const JumpGroup* nilFirst = OP(code[static_cast<size_t>(rest)]) == op::JMP ? valueOf(rest) : nullptr;
  int32_t end = nilFirst ? nilFirst->final : rest + 1, taker = end;
  for (;; end = taker + 1) {
    taker = end;
    while (taker < size && !uses(taker)) ++taker;
    if (taker == size) break;
    uint32_t w = code[static_cast<size_t>(taker)];
    int64_t top = depth_[static_cast<size_t>(taker)] - 1;
    bool read = ((OP(w) == op::GETDOTTED || OP(w) == op::GETINDEXED || OP(w) == op::PUSHSELF) &&
                 top == slot) ||
                (OP(w) == op::GETTABLE && top - 1 == slot);
    bool call = (OP(w) == op::CALL || OP(w) == op::TAILCALL) && A(w) == slot;
    if (call && (OP(w) == op::TAILCALL || B(w) != 1)) return;
    bool whole = fills(taker) || (OP(w) == op::CLOSURE && top + 1 - B(w) == slot);
    if (!read && !call && !whole) break;
  }
  uint32_t w = taker < size ? code[static_cast<size_t>(taker)] : op::END;
  // A store's table is a variable: no value.
  if (taker < size && storesInto(taker)) return;
  group.restPc = rest;
  group.restEnd = end;
  // The tests' own code begins after the statement before them; inside
  // it lie at most the tests of and/or values. A loop's test ends the
  // statement before, and so do a local that begins and the items of a
  // constructor whose table lies below the tests' operand: the last items
  // of `local t = {b}` lie where that operand does.
  // So do the tests of a value of this kind inside the operand, above
  // its slot: `a = x(a and nil or b) and nil or c`.
  auto prefixInside = [&](int32_t pc) {
    int g = groupOf_[static_cast<size_t>(pc)];
    if (g < 0 || depth_[static_cast<size_t>(pc) + 1] <= slot) return false;
    const JumpGroup& inner = groups_[static_cast<size_t>(g)];
    return inner.kind == JumpGroup::kIf && inner.restPc >= 0 && inner.restEnd <= group.tests.front();
  };
  auto inOperand = [&](int32_t pc) {
    bool fillsBelow = (opcodeAt(pc) == op::SETLIST || opcodeAt(pc) == op::SETMAP) &&
                      depth_[static_cast<size_t>(pc) + 1] <= slot;
    return (!isEnder(pc) || valueOf(pc) || prefixInside(pc)) && !fillsBelow &&
           !localStarts_[static_cast<size_t>(pc) + 1];
  };
  int32_t first = group.tests.front();
  while (first > 0 && inOperand(first - 1) &&
         lowestDepth(code[static_cast<size_t>(first) - 1], depth_[static_cast<size_t>(first) - 1]) >=
             slot)
    --first;
  // A return of a call's one result is no tail call: the call's result
  // count comes from the and/or around it.
  uint32_t last = code[static_cast<size_t>(end) - 1];
  bool returnedLast = OP(w) == op::RETURN && depth_[static_cast<size_t>(taker)] == slot + 1;
  // After a test of an and/or value, whose operand its jump took; or of
  // the rest of a value of this kind: `x = a and nil or (x and nil or x)`.
  int32_t test = group.tests.front();
  bool inValue = std::any_of(groups_.begin(), groups_.end(), [&](const JumpGroup& v) {
    return (v.kind == JumpGroup::kValue && v.tests.front() < rest && rest < v.final) ||
           (v.kind == JumpGroup::kIf && v.restPc >= 0 && v.restEnd <= test && v.restIsValue &&
            v.restEnd > first && pureBetween(v.restEnd, test));
  });
  // The rest may be the first operand of a comparison or an and/or
  // value, which goes on to the store: `g = (x or 1) and a < b`. The
  // statement's stores follow its last value, and the constants and POP
  // of a list longer than its names; what takes a value from below the
  // tests' own is outside their value. Every name the statement stores
  // into was named before its values.
  // (Where the nil of a comparison with nil joined the PUSHNIL of a local
  // before it, `local x if nil ~= y then end`, the tests begin above that
  // nil: the statement's level is still the slot's.)
  int64_t base = std::min(depth_[static_cast<size_t>(first)], slot);
  // A call cut to no results is the last of the values beyond the names
  // where the POP of the others or the stores follow it.
  auto isStore = [this](int32_t pc) {
    return opcodeAt(pc) == op::SETGLOBAL || opcodeAt(pc) == op::SETLOCAL;
  };
  auto cutCall = [&](int32_t pc) {
    if (opcodeAt(pc) != op::CALL || B(code[static_cast<size_t>(pc)]) != 0) return false;
    int32_t next = pc + 1 < size && opcodeAt(pc + 1) == op::POP ? pc + 2 : pc + 1;
    return next < size && (isStore(next) || opcodeAt(next) == op::SETTABLE);
  };
  // A test of the rest that jumps to the instruction after it begins a
  // value of the same kind in the slot: `y = a and nil or (b and nil or c)`.
  // (A comparison takes it as its first operand: `(x == y) and nil or z`.)
  auto testsRest = [&](int32_t pc) {
    uint32_t opcode = opcodeAt(pc);
    int64_t operands = isComparisonJump(opcode) ? 2 : 1;
    return isConditionalJump(opcode) && target(pc) == pc + 1 &&
           depth_[static_cast<size_t>(pc)] - operands == slot;
  };
  auto inStatement = [&](int32_t pc) {
    return (!isEnder(pc) || opcodeAt(pc) == op::POP || dead_[static_cast<size_t>(pc)] || cutCall(pc) ||
            valueOf(pc) || testsRest(pc)) &&
           lowestDepth(code[static_cast<size_t>(pc)], depth_[static_cast<size_t>(pc)]) >= base;
  };
  int32_t store = taker;
  // Items that go into a table pushed before the tests, `local t = {(o
  // and nil) or z}`: the statement began before them.
  bool tableBefore = false;
  // The POP of the values beyond the names comes right before the stores:
  // `local x, y = a, b, (d and nil) or c` stores nothing, and the function
  // statement after it is a statement of its own. So does a local that
  // begins: the value was its own.
  while (store < size && !isStore(store) && inStatement(store) &&
         !localStarts_[static_cast<size_t>(store)]) {
    uint32_t item = code[static_cast<size_t>(store)];
    if ((OP(item) == op::SETLIST || OP(item) == op::SETMAP) &&
        compilerDepthAfter(item, depth_[static_cast<size_t>(store)]) - 1 < base)
      tableBefore = true;
    bool pop = opcodeAt(store) == op::POP && !dead_[static_cast<size_t>(store)] && !valueOf(store);
    ++store;
    if (pop) break;
  }
  // The stores of the values before this one come before its own.
  while (store < size && store > rest && isStore(store) && isStore(store - 1)) --store;
  std::vector<uint32_t> names;
  for (; store < size && isStore(store) && !localStarts_[static_cast<size_t>(store)]; ++store)
    if (opcodeAt(store) == op::SETGLOBAL) names.push_back(U(code[static_cast<size_t>(store)]));
  // So did a store into a table pushed before the tests, `g[(t or 1) and
  // x], h = nil`.
  for (int32_t pc = store; pc < size && (isStore(pc) || opcodeAt(pc) == op::SETTABLE); ++pc)
    tableBefore = tableBefore || (opcodeAt(pc) == op::SETTABLE &&
                                  depth_[static_cast<size_t>(pc)] - A(code[static_cast<size_t>(pc)]) < base);
  int order = tableBefore ? 1 : nameOrder(names, first, rest);
  // The first test may take the rest of a value of this kind, whose
  // tests, read as an if, would come before the statement: where their
  // names show they came after the store, they are the left part of this
  // value: `y = ((a or 1) and b or c or 1) and d`.
  if (int g = first > 0 ? groupOf_[static_cast<size_t>(first) - 1] : -1; !tableBefore && g >= 0) {
    const JumpGroup& inner = groups_[static_cast<size_t>(g)];
    int32_t from = inner.tests.front();
    while (from > 0 && !isEnder(from - 1) && !localStarts_[static_cast<size_t>(from)]) --from;
    if (inner.kind == JumpGroup::kIf && inner.restPc == first && inner.restEnd == group.tests.front() &&
        depth_[static_cast<size_t>(inner.restPc)] == slot && nameOrder(names, from, rest) > 0) {
      order = 1;
      group.takenPrefix = g;
    }
  }
  group.restIsValue = order > 0 || (returnedLast && OP(last) == op::CALL && B(last) == 1) || inValue;
  group.restIsIf = order < 0 && !group.restIsValue;
}

namespace {

bool usesString(uint32_t w) {
  switch (OP(w)) {
    case op::PUSHSTRING: case op::GETGLOBAL: case op::SETGLOBAL: case op::GETDOTTED:
    case op::PUSHSELF:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The compiler keeps one hint per name to where the name stands in a
// constant table, and an upvalue of a global looks its name up in the
// table of the function around. Read as an if, the tests would name such
// an upvalue before the store into that global names it here, and the
// next lookup of the upvalue would meet the hint the store left on this
// function's table: it finds the same upvalue only where both tables hold
// the name at the same place. Where the code names that upvalue again
// after the tests, the value reading, which names the store first, is the
// one that gives it the same upvalue in any case. So it is where the last
// lookup of the name before the tests was another upvalue of that name:
// read as an if, the tests would find that one again, and only the
// store's lookup, between them, can have moved the hint.
bool JumpPlan::valueNamesUpvalue(const std::vector<uint32_t>& names, int32_t from, int32_t to) const {
  if (!upvalueNames_ || upvalueNames_->empty()) return false;
  const std::vector<uint32_t>& code = function_.code;
  const std::vector<std::string>& upvalues = *upvalueNames_;
  if (lastUpvalueUse_.empty()) {
    lastUpvalueUse_.assign(upvalues.size(), -1);
    for (size_t pc = 0; pc < code.size(); ++pc)
      if (OP(code[pc]) == op::PUSHUPVALUE && U(code[pc]) < upvalues.size())
        lastUpvalueUse_[U(code[pc])] = static_cast<int32_t>(pc);
  }
  auto nameOf = [&](uint32_t w) -> const std::string* {
    if (OP(w) == op::PUSHUPVALUE) return U(w) < upvalues.size() ? &upvalues[U(w)] : nullptr;
    if (usesString(w) && U(w) < function_.stringConstants.size()) return &function_.stringConstants[U(w)];
    return nullptr;
  };
  // The upvalue of the last lookup of name before pc; -1 where that was no
  // upvalue's, or where a nested function may have made it.
  auto upvalueBefore = [&](const std::string& name, int32_t pc) -> int64_t {
    for (int32_t q = pc - 1; q >= 0 && q >= pc - kLookBack; --q) {
      uint32_t w = code[static_cast<size_t>(q)];
      if (OP(w) == op::CLOSURE) return -1;
      const std::string* n = nameOf(w);
      if (n && *n == name) return OP(w) == op::PUSHUPVALUE ? int64_t{U(w)} : -1;
    }
    return -1;
  };
  for (int32_t pc = from; pc < to; ++pc) {
    uint32_t w = code[static_cast<size_t>(pc)];
    if (OP(w) != op::PUSHUPVALUE || U(w) >= upvalues.size()) continue;
    const std::string& upvalue = upvalues[U(w)];
    bool stored = std::any_of(names.begin(), names.end(), [&](uint32_t n) {
      return n < function_.stringConstants.size() && function_.stringConstants[n] == upvalue;
    });
    if (!stored) continue;
    int64_t before = upvalueBefore(upvalue, pc);
    if (lastUpvalueUse_[U(w)] >= to || (before >= 0 && before != int64_t{U(w)})) return true;
  }
  return false;
}

// Where the names a statement stores into (in the order of its stores)
// were named against the code in [from, to), which would come before the
// statement as an if or inside it as a value: the compiler names the
// targets before the values, and the constant table keeps that order.
// 1 when only the value reading gives the table's order, -1 when only
// the if, 0 when either does.
int JumpPlan::nameOrder(const std::vector<uint32_t>& names, int32_t from, int32_t to) const {
  if (valueNamesUpvalue(names, from, to)) return 1;
  const std::vector<uint32_t>& code = function_.code;
  if (firstStringUse_.empty()) {
    firstStringUse_.assign(function_.stringConstants.size(), static_cast<int32_t>(code.size()));
    for (size_t pc = code.size(); pc-- > 0;)
      if (usesString(code[pc]) && U(code[pc]) < firstStringUse_.size())
        firstStringUse_[U(code[pc])] = static_cast<int32_t>(pc);
  }
  auto isNew = [&](uint32_t constant) {
    return constant < firstStringUse_.size() && firstStringUse_[constant] >= from;
  };
  auto has = [](const std::vector<uint32_t>& v, uint32_t c) {
    return std::find(v.begin(), v.end(), c) != v.end();
  };
  std::vector<uint32_t> targets;  // left to right: the stores go right to left
  for (auto n = names.rbegin(); n != names.rend(); ++n)
    if (isNew(*n) && !has(targets, *n)) targets.push_back(*n);
  if (targets.empty()) return 0;
  std::vector<uint32_t> named;  // the code's new constants, as it names them
  for (int32_t pc = from; pc < to; ++pc) {
    uint32_t w = code[static_cast<size_t>(pc)];
    if (usesString(w) && isNew(U(w)) && !has(named, U(w))) named.push_back(U(w));
  }
  auto rising = [&](const std::vector<uint32_t>& first, const std::vector<uint32_t>& then) {
    std::vector<uint32_t> order = first;
    for (uint32_t c : then)
      if (!has(order, c)) order.push_back(c);
    return std::is_sorted(order.begin(), order.end());  // no constant stands twice in it
  };
  bool value = rising(targets, named), ifFirst = rising(named, targets);
  return value == ifFirst ? 0 : value ? 1 : -1;
}
