#include "decoder/jump_plan.h"

#include <algorithm>
#include <unordered_set>

#include "decoder/decode_error.h"
#include "decoder/instruction.h"
#include "decoder/jump_plan_detail.h"
#include "decoder/opcodes.h"

using namespace jump_plan_detail;

namespace {

const uint32_t kAllResults = 255;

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

namespace jump_plan_detail {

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

}  // namespace jump_plan_detail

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
      valueNegations_(negations_ || rules == PlanRules::kStrictNegated || rules == PlanRules::kNegatedBreakOwners),
      sentOn_(rules == PlanRules::kSentOn || rules == PlanRules::kLooseSentOn),
      bodyRepeat_(rules == PlanRules::kBodyRepeat),
      breakOwners_(rules == PlanRules::kBreakOwners || rules == PlanRules::kNegatedBreakOwners),
      elseOverBreaks_(rules == PlanRules::kElseOverBreaks) {
  size_t size = function.code.size();
  groupOf_.assign(size, -1);
  forEnd_.assign(size, -1);
  valueEnding_.assign(size + 1, -1);
  insideValue_.assign(size + 1, false);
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
  if (!function.localVars.empty()) {
    liveLocals_.assign(size + 1, 0);
    for (const LocalVarInfo& local : function.localVars) {
      auto start = static_cast<size_t>(std::clamp<int32_t>(local.startPc, 0, static_cast<int32_t>(size)));
      auto end = static_cast<size_t>(std::clamp<int32_t>(local.endPc, 0, static_cast<int32_t>(size)));
      if (start >= end) continue;
      ++liveLocals_[start];
      --liveLocals_[end];
    }
    for (size_t pc = 1; pc <= size; ++pc) liveLocals_[pc] += liveLocals_[pc - 1];
  }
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
    indexJumps();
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
  for (const LoopInfo& l : loops_)
    if (opcodeAt(l.head) == op::JMP && (jumpingHeads_.empty() || std::get<1>(jumpingHeads_.back()) != l.head))
      jumpingHeads_.emplace_back(target(l.head), l.head, l.last);
  std::sort(jumpingHeads_.begin(), jumpingHeads_.end());
}

int32_t JumpPlan::loopBeginningWithJumpTo(int32_t from, int32_t to) const {
  auto at = std::lower_bound(jumpingHeads_.begin(), jumpingHeads_.end(), std::tuple(to, from + 1, -1));
  for (; at != jumpingHeads_.end() && std::get<0>(*at) == to && std::get<1>(*at) < to; ++at)
    if (std::get<2>(*at) >= to) return std::get<1>(*at);
  return -1;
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

bool JumpPlan::takesNilOff(int32_t pc, int64_t n) const {
  const auto size = static_cast<int32_t>(function_.code.size());
  if (depth_.empty() || pc < 0 || pc >= size) return false;
  int64_t level = depth_[static_cast<size_t>(pc)] + n;
  for (int32_t q = pc + 1; q < size && q <= pc + kLookBack; ++q) {
    uint32_t opcode = opcodeAt(q);
    if (!isConditionalJump(opcode) && (isJump(opcode) || opcode == op::POP || opcode == op::SETTABLE ||
                                       opcode == op::RETURN || opcode == op::END))
      return false;
    if (lowestDepth(function_.code[static_cast<size_t>(q)], depth_[static_cast<size_t>(q)]) < level) return true;
    if (isConditionalJump(opcode)) return false;
  }
  return false;
}

bool JumpPlan::sentOnTo(int32_t from, int32_t to) const {
  const auto size = static_cast<int32_t>(function_.code.size());
  for (int32_t steps = 0; steps < size && from >= 0 && from < size; ++steps) {
    if (from == to) return true;
    if (opcodeAt(from) != op::JMP || isConstantTest(from)) return false;
    int32_t next = target(from);
    if (next <= from) return next == to;
    from = next;
  }
  return from == to;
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
  // A JMP there that goes past it elsewhere, and out of no loop, is the
  // JMP over the else part that begins at pc: `if 1 then else ... end`.
  // (Not where a test before goes where pc goes: it was sent on through
  // pc, which the compiler wrote itself, and the JMP before may be the
  // break of a repeat whose until test it left out, `until a or 1`.)
  if (opcode == op::JMP && target(pc - 1) > pc && !sameTarget(target(pc - 1), target(pc)) &&
      !leavesInnermostLoop(pc - 1) && !testJumpsTo(target(pc), 0, pc - 1))
    return false;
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

void JumpPlan::JumpIndex::build(const JumpPlan& plan, bool (*kind)(uint32_t)) {
  const auto size = static_cast<int32_t>(plan.function_.code.size());
  // (One entry past the end too: a pc may be the end of the code.)
  start.assign(static_cast<size_t>(size) + 2, 0);
  for (int32_t pc = 0; pc < size; ++pc)
    if (kind(plan.opcodeAt(pc))) ++start[static_cast<size_t>(plan.target(pc)) + 1];
  for (size_t pc = 0; pc + 1 < start.size(); ++pc) start[pc + 1] += start[pc];
  from.resize(start.back());
  std::vector<uint32_t> next(start.begin(), start.end() - 1);
  for (int32_t pc = 0; pc < size; ++pc)
    if (kind(plan.opcodeAt(pc))) from[next[static_cast<size_t>(plan.target(pc))]++] = pc;
}

bool JumpPlan::JumpIndex::any(int32_t pc, int32_t low, int32_t high) const {
  if (start.empty()) return false;  // a function without jumps has no index
  auto first = from.begin() + start[static_cast<size_t>(pc)];
  auto past = from.begin() + start[static_cast<size_t>(pc) + 1];
  auto q = std::lower_bound(first, past, low);
  return q != past && *q < high;
}

void JumpPlan::indexJumps() {
  testsTo_.build(*this, isConditionalJump);
  jmpsTo_.build(*this, [](uint32_t opcode) { return opcode == op::JMP; });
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
  if (group.kind == JumpGroup::kIf && group.restPc >= 0) prefixesEndingAt_[group.restEnd].push_back(g);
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
  return {label, keeps, opcode == op::JMPONT, false, testsNil, byJmpf, isComparisonJump(opcode)};
}

std::optional<ConditionTree> JumpPlan::parseTests(const std::vector<int32_t>& tests,
                                                  int32_t trueExit, int32_t falseExit, bool inValue) const {
  std::vector<ConditionElement> row;
  for (int32_t pc : tests) {
    Label label = labelOf(pc, tests, trueExit, falseExit);
    if (label.kind == Label::kNone) return std::nullopt;
    row.push_back(elementOf(pc, label, inValue));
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
// at the exit; a break of `while 1` that begins the loop sent it nowhere.
// The JMP back may go to a break at the head: `while 1 do while 1 do break
// end end` holds one of its own.)
bool JumpPlan::leavesInnermostLoop(int32_t pc) const {
  auto i = static_cast<size_t>(pc);
  int32_t to = innerExit_[i], head = innerHead_[i];
  if (to < 0) return false;
  if (target(pc) == head) {
    bool backToHead = to < static_cast<int32_t>(function_.code.size()) && opcodeAt(to) == op::JMP &&
                      !isConstantTest(to) && target(to) == head;
    return resolve(to) == head || backToHead;
  }
  return sameTarget(target(pc), to);
}

bool JumpPlan::testJumpsTo(int32_t pc, int32_t from, int32_t to) const { return testsTo_.any(pc, from, to); }

bool JumpPlan::jumpsTo(int32_t pc, int32_t from, int32_t to) const {
  return testsTo_.any(pc, from, to) || jmpsTo_.any(pc, from, to);
}

// True when a test or a nil in [from, pc) lands on the JMP at pc: the
// compiler sends the jumps to a JMP of its own on, so that one is a
// nil. (Only the jumps that keep a value land where the value ends,
// where a break may follow.)
bool JumpPlan::nilLandedOn(int32_t pc, int32_t from) const {
  for (int32_t q = std::max(from, pc - kLookBack); q < pc; ++q) {
    uint32_t opcode = opcodeAt(q);
    if (target(q) == pc && (opcode == op::JMP || (isConditionalJump(opcode) && opcode != op::JMPONT &&
                                                   opcode != op::JMPONF)))
      return true;
  }
  return false;
}

// True when a jump other than one of the tests lands on pc.
bool JumpPlan::landedFromOutside(const std::vector<int32_t>& tests, int32_t pc) const {
  auto own = std::count_if(tests.begin(), tests.end(), [&](int32_t t) { return target(t) == pc; });
  return landings_[static_cast<size_t>(pc)] > static_cast<uint32_t>(own);
}

// The test whose operands the JMP at pc goes to, with only tests of the
// same condition and their operands between (stored in `between`), or -1.
// (`(x or nil) and a and b or c`: the JMP of the nil goes to c, the
// operand of the last test.)
int32_t JumpPlan::operandTestOf(int32_t pc, std::vector<int32_t>* between) const {
  int32_t test = target(pc) - 1;
  if (test <= pc + 1 || !isConditionalJump(opcodeAt(test)) || target(test) < test + 1 ||
      groupOf_[static_cast<size_t>(test)] >= 0)
    return -1;
  int64_t level = depth_[static_cast<size_t>(pc) + 1];
  int32_t from = pc + 1;
  for (int32_t q = pc + 1; q < test; ++q)
    if (isConditionalJump(opcodeAt(q)) && groupOf_[static_cast<size_t>(q)] < 0 && target(q) > q &&
        depth_[static_cast<size_t>(q) + 1] == level) {
      if (!pureBetween(from, q)) return -1;
      from = q + 1;
      if (between) between->push_back(q);
    }
  return pureBetween(from, test) && depth_[static_cast<size_t>(test) + 1] == level ? test : -1;
}

// True when the JMP at pc goes to the operands of a test after it, which
// jumps further on: the code between them is an expression's. (The last
// test of an else part never jumps past the part's end.)
bool JumpPlan::jumpsToTest(int32_t pc) const {
  int32_t test = operandTestOf(pc, nullptr);
  return test >= 0 && target(test) > test + 1;
}

// True when the JMP at pc, after a test that jumps over it, is the nil of
// `(x or nil) and y and nil or z`: the test of y jumps where the JMP goes,
// to the instruction after it, and every test goes on to z, which the
// names or the table of the statement show to be a value. (Read as an if,
// `if x then else if y then end end`, the names would come in another
// order, or the store would find its table below the if.)
bool JumpPlan::nilBeforeValueRest(int32_t pc) const {
  if (pc == 0 || !isConditionalJump(opcodeAt(pc - 1)) || target(pc - 1) != pc + 1) return false;
  std::vector<int32_t> tests{pc - 1, pc};
  // Or of `(x or nil) and nil or z`, where the JMP goes to z as well.
  if (target(pc) == pc + 1) return valueRestAfter(std::move(tests));
  int32_t test = operandTestOf(pc, &tests);
  if (test < 0 || target(test) != test + 1) return false;
  tests.push_back(test);
  return valueRestAfter(std::move(tests));
}

// True when the code after the tests is the rest of a value they begin.
bool JumpPlan::valueRestAfter(std::vector<int32_t> tests) const {
  JumpGroup probe;
  probe.tests = std::move(tests);
  findValueRest(probe);
  return probe.restPc >= 0 && probe.restIsValue;
}

// True when a jump from before the JMP at jmp to `to` lands inside the
// part that the JMP would skip as an else part: past its first instruction
// (but on through a JMP there), and before the end of the part. That may
// be the JMP over the else part of an if around, which sent the JMP on,
// right before the else part that the jump goes to. Neither the statements
// before an if nor the ifs around it jump inside it.
bool JumpPlan::landsInElsePart(int32_t jmp, int32_t to) const {
  int32_t end = target(jmp);
  if (to <= jmp + 1 || to >= end || sameTarget(to, jmp + 1)) return false;
  int32_t outer = to - 1;
  return !(outer > jmp + 1 && opcodeAt(outer) == op::JMP && sameTarget(target(outer), end));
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
    // Nor is a test inside an and/or value that begins after the last:
    // `if a then end x = nil and (a and nil or b)`, whose nil's JMP the
    // value took.
    bool inValue = false;
    for (int32_t q = from; q < pc && !inValue; ++q)
      if (const JumpGroup* value = valueOf(q); value && value->tests.front() == q && value->final > pc)
        inValue = true;
    if (inValue) break;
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
    // (Nor where it begins a value with the tests after it: `a = y or 1
    // and a >= 1 and 1 or 1 and a`.)
    if (target(tests.back()) == tests.back() + 1 && !isConstantTest(tests.back() + 1) &&
        !loopHeader && !conditionGoesOn(tests, pc) && !beginsValuePrefix(tests, pc))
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
    // (Where a test before jumps into the part after the JMP, that part is
    // no else part: `(x or (y or nil) and z) and b`, where x jumps to b.)
    auto intoElse = [&] {
      return std::any_of(tests.begin(), tests.end(), [&](int32_t t) { return landsInElsePart(pc, target(t)); });
    };
    // (Nor where the tests after it go there too, right after the last,
    // and the code there is a value of the statement that follows: `z =
    // a and nil and a and nil or 1`, whose name comes first.)
    if (OP(function_.code[i]) == op::JMP && !loopHeader && !isConstantTest(pc) &&
        ((target(tests.back()) == pc + 1 && !skipsThenPart(pc) && !(loose_ && jumpsToTest(pc)) && !intoElse() &&
          !nilBeforeValueRest(pc)) ||
         (target(tests.back()) == target(pc) && !nilToElse && !(loose_ && !landedFromOutside(tests, pc + 1)) &&
          !beginsValuePrefix(tests, pc))))
      break;
    // In a loose plan a test that jumps to the instruction after it, whose
    // rest there is a value of the statement that follows, begins that
    // value: `if not (nil and a) then g = i and nil or a end`.
    if (loose_ && !loopHeader && isConditionalJump(opcodeAt(pc)) && target(pc) == pc + 1 && valueRestAfter({pc}))
      break;
    tests.push_back(pc);
    from = pc + 1;
  }
  return tests;
}

// True when the tests, the test at pc and the tests after it jump to the
// instruction after the last of them, or on to the code of a later one,
// and that code is the rest of a value they begin: `(x and nil) or rest`.
bool JumpPlan::beginsValuePrefix(std::vector<int32_t> tests, int32_t pc) const {
  int64_t level = depth_[static_cast<size_t>(tests.front()) + 1];
  tests.push_back(pc);
  int32_t rest = 0;
  for (int32_t t : tests) rest = std::max(rest, target(t));
  for (int32_t q = pc + 1, start = pc + 1; q < rest; ++q) {
    if (q - pc > kLookBack) return false;
    if (!isJump(opcodeAt(q))) continue;
    if (target(q) <= q || groupOf_[static_cast<size_t>(q)] >= 0 || !pureBetween(start, q) ||
        depth_[static_cast<size_t>(q) + 1] != level)
      return false;
    tests.push_back(q);
    rest = std::max(rest, target(q));
    start = q + 1;
  }
  if (tests.back() + 1 != rest) return false;
  // The operands between take nothing from below the tests' level: an
  // ADDI after `(x or 1)` is the rest of its own value, `a + (x or 1 and
  // 1)`. Nor does a jump from elsewhere land among them: the end of a block.
  for (int32_t q = tests.front() + 1; q < rest; ++q)
    if ((!std::binary_search(tests.begin(), tests.end(), q) &&
         lowestDepth(function_.code[static_cast<size_t>(q)], depth_[static_cast<size_t>(q)]) < level) ||
        landedFromOutside(tests, q))
      return false;
  return valueRestAfter(std::move(tests));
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
