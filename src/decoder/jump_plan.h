#ifndef UNCHUNK_DECODER_JUMP_PLAN_H
#define UNCHUNK_DECODER_JUMP_PLAN_H

#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chunk/chunk.h"
#include "decoder/condition_tree.h"
#include "decoder/instruction.h"

// What the jumps of a function make of it, worked out before the walk:
// which conditional jumps form one condition, and of what (an if, a while,
// a repeat's until, an and/or value); where loops begin and end; which
// instructions are dead code the compiler wrote only to keep its count of
// the stack right.

struct JumpGroup {
  enum Kind : uint8_t { kValue, kIf, kWhile, kUntil };
  Kind kind = kIf;
  std::vector<int32_t> tests;  // pcs of the jumps, in order
  ConditionTree tree;
  int32_t final = -1;      // kValue: the pc before which the value is complete
  bool plainLast = false;  // kValue: the last operand ends without a jump
  // kValue: the tests whose jump goes to the value nil or 1 rather than
  // to a later test, and keeps no operand as the value.
  std::vector<bool> givesNilOrOne;
  // kIf whose jumps all go to the instruction after its last test, which
  // pushes one value: where the stack holds more than locals there, it is
  // no if but the left part of an and/or value, `(x or 1) and rest`, whose
  // rest begins with that push.
  int32_t restPc = -1;
  int32_t restEnd = -1;  // the pc before which the rest is complete
  // kIf with a restPc: the tests are part of a value whatever the stack
  // holds: they begin a loop's condition; or they follow a test of an
  // and/or value, which took its operand; or the value goes to a global
  // whose name the constant table holds before one the tests use, so it
  // was written first: `g = (x or 1) and rest`, not `if not x then end
  // g = rest`; or it is returned, a call with one result.
  bool restIsValue = false;
  // kIf with a restPc: the tests name a global before the one the value
  // goes to, so they were written before its statement: they are an if.
  bool restIsIf = false;
  // kIf with a restPc: the group of a value of this kind whose rest its
  // first test takes, and whose tests belong to this value; or -1.
  int takenPrefix = -1;
  int32_t falseExit = -1;  // kIf: where the condition goes when false
  // kValue: `not (tree)`, whose last operand ends in the NOT: the compiler
  // swaps the exits of the tests and leaves their jumps as they were.
  bool negated = false;
};

struct LoopInfo {
  enum Kind : uint8_t { kWhile, kRepeat };
  Kind kind = kWhile;
  int32_t head = 0;  // the first pc of the loop
  int32_t last = 0;  // the JMP back to the head, or the until test's last jump
  int group = -1;    // the condition; none for `while 1`
  // `repeat ... until 1`, whose test the compiler drops: no jump goes back
  // to the head, and only the breaks that pop its locals show the loop.
  // `last` is then the last pc of the body.
  bool untilTrue = false;
};

// How a plan reads what has two readings. Strict rules read plain code as
// a person writes it. Loose rules let more tests join one condition where
// a test jumps to the instruction after it: they decode more of the forms
// the compiler folds constants into, and read an if with an empty body
// that another follows as one condition. Far-else rules match a JMP over
// an else part with the farthest test that may own it, not the nearest:
// where an if whose else part begins with a break holds an if whose
// elseif breaks, both tests jump to the loop's exit. Negated rules are
// loose ones where a part of a condition or of an and/or value may be
// `not (...)`: the tests of `if not (nil and x) then`, whose nil jumps to
// the then part, fit no other tree; where more trees fit, they let a
// break or the JMP over an else part join a condition, so they come
// after those. Sent-on rules are strict ones that read a JMP out of a loop
// as a break where an if's test before it, with a statement between, goes
// where it goes and no other JMP can have sent that test on: the JMP of a
// constant test sends nothing on. Loose sent-on rules are both at once:
// `if x or (x or 0 and x) then g() end repeat do break end ... until x`.
// Strict negated rules are strict ones where parts of and/or values may
// be `not (...)`: `local m = not (nil and a) and a` beside a loop that
// only strict rules read. Body-repeat rules are strict ones that read a
// test back to the head of `while 1`, right before its JMP back, as the
// until test of a repeat that is all of its body, not as an empty if at
// the body's end: `while 1 do repeat ... if x then break end until y end`,
// whose break went on to the head. Break-owner rules are strict ones that
// leave the JMP over an else part that begins with a break to an earlier
// test, where the nearest one jumps to the break after its own condition:
// `if a then f() if x or y then break end else break end`. Negated
// break-owner rules let parts of and/or values be `not (...)` as well.
enum class PlanRules : uint8_t {
  kStrict,
  kLoose,
  kFarElse,
  kNegated,
  kSentOn,
  kLooseSentOn,
  kStrictNegated,
  kBodyRepeat,
  kBreakOwners,
  kNegatedBreakOwners,
  kElseOverBreaks
};

class JumpPlan {
 public:
  // Throws PlacedFailure for jumps the compiler never writes. The names
  // of the function's upvalues, where given, must outlive the plan.
  explicit JumpPlan(const FunctionPrototype& function, PlanRules rules = PlanRules::kStrict,
                    const std::vector<std::string>* upvalueNames = nullptr);

  // The group of the conditional jump at pc, or -1.
  int groupOf(int32_t pc) const { return groupOf_[static_cast<size_t>(pc)]; }
  const JumpGroup& group(int g) const { return groups_[static_cast<size_t>(g)]; }
  size_t groupCount() const { return groups_.size(); }
  // The value group complete before the instruction at pc, or -1.
  int valueEndingAt(int32_t pc) const { return valueEnding_[static_cast<size_t>(pc)]; }
  // The loops whose first pc is pc, outermost first.
  std::vector<int> loopsAt(int32_t pc) const;
  const LoopInfo& loop(int l) const { return loops_[static_cast<size_t>(l)]; }
  bool isDead(int32_t pc) const { return dead_[static_cast<size_t>(pc)]; }
  // Under body-repeat, break-owner and else-over-break rules, true where
  // no reading of theirs applied: the plan is one that an earlier walk
  // failed with.
  bool readsAsEarlier() const { return (bodyRepeat_ || breakOwners_ || elseOverBreaks_) && !ruleApplied_; }
  // The head of the innermost `repeat ... until 1` whose body ends at pc,
  // or -1.
  int32_t untilTrueHeadEndingAt(int32_t pc) const { return untilTrueHead_[static_cast<size_t>(pc)]; }
  // The loop instruction of the FORPREP or LFORPREP at pc.
  int32_t forLoopEnd(int32_t pc) const { return forEnd_[static_cast<size_t>(pc)]; }

  // The JMP over the else part of the if whose last test is at pc, or -1
  // when none was seen.
  int32_t escapeOf(int32_t pc) const { return escapeOf_[static_cast<size_t>(pc)]; }
  // True when jumps of the loop that ends just before the JMP at pc go
  // where that JMP goes: the compiler sends them on so for the JMP that
  // ends a then part, never for the JMP of `if nil`.
  bool loopJumpsThrough(int32_t pc) const;
  // True when the JMP at pc begins a loop and jumps inside it, where a
  // jump before the loop goes too: nothing jumps into a loop, so the
  // compiler sent that jump on through this JMP, which is its own (the JMP
  // over the else part of `if 1 then else`), never a constant test's.
  bool sendsIntoLoop(int32_t pc) const;
  // The same where the instruction before pc is the end of a loop found.
  bool loopEndJumpsThrough(int32_t pc) const {
    return pc > 0 && loopEnd_[static_cast<size_t>(pc) - 1] && loopJumpsThrough(pc);
  }
  // True when a for loop ends just before the JMP at pc and its prepare
  // instruction goes where that JMP goes: the JMP is one the compiler
  // wrote itself (a break's, an else part's), never a constant test's.
  bool forLoopJumpsThrough(int32_t pc) const;
  // True when the JMP at pc begins the then part of an if, or the body of
  // a while, whose condition jumps, when true, where that JMP goes: the
  // compiler sent the jump to the then part on through the JMP over an
  // else part, which ends the empty then part of `if 1 then else`.
  bool conditionJumpsThrough(int32_t pc) const;
  // True when the JMP at pc follows an and/or value whose JMP over its
  // nil and 1 goes where the JMP at pc goes: the compiler sent that jump
  // on, which it does only through a JMP it writes itself (a constant
  // test's JMP takes the place of the PUSHNIL and keeps what lands there).
  bool valueJumpsThrough(int32_t pc) const;

  // True for a JMP that a test or a JMP before it jumps to: the compiler
  // sends the jumps to a JMP it writes for an else part, a break or a
  // loop's end on to that JMP's target, so it is the JMP of a constant test.
  bool isConstantTest(int32_t pc) const { return landedOn_[static_cast<size_t>(pc)]; }

  // True for the first instruction of a repeat's until condition.
  bool beginsUntil(int32_t pc) const { return untilStart_[static_cast<size_t>(pc)]; }
  // The break that the plan found the if's test at pc sent on through,
  // or -1.
  int32_t sentThrough(int32_t pc) const { return sentThrough_[static_cast<size_t>(pc)]; }
  // The first pc in (from, to) where a loop that goes on to `to` or past
  // it begins with a JMP to `to`, or -1.
  int32_t loopBeginningWithJumpTo(int32_t from, int32_t to) const;

  // True when jumps went on through the JMP at pc: it is the compiler's
  // own (a break's, an else part's), never the JMP of a nil.
  bool takesJumpsOn(int32_t pc) const { return !takesJumpsOn_.empty() && takesJumpsOn_[static_cast<size_t>(pc)]; }
  // True when some jump goes to pc.
  bool isLandedOn(int32_t pc) const { return landings_[static_cast<size_t>(pc)] > 0; }
  // True when a conditional jump in [from, to) goes to pc.
  bool testJumpsTo(int32_t pc, int32_t from, int32_t to) const;
  // True when a conditional jump or a JMP in [from, to) goes to pc.
  bool jumpsTo(int32_t pc, int32_t from, int32_t to) const;
  // True when the debug information has more locals live at `end` than at
  // `from`: a local declared in between outlives the stretch, which then
  // is no block of its own.
  bool localsOutlive(int32_t from, int32_t end) const {
    return !liveLocals_.empty() && liveLocals_[static_cast<size_t>(end)] > liveLocals_[static_cast<size_t>(from)];
  }
  // True when the code after the PUSHNIL at pc takes one of its first n
  // nils off the stack as an operand before a POP, a SETTABLE, a return or
  // a jump that is no test (a for loop's end pops its own values).
  bool takesNilOff(int32_t pc, int64_t n) const;
  // True when the jump at pc right after a PUSHNIL 1, with no label
  // between, tests that nil: a JMPT or JMPF there tests `not nil`, whose
  // NOT the compiler made the jump.
  bool testsOneNil(int32_t pc) const;

  // The target of the jump at pc.
  int32_t target(int32_t pc) const;
  // Where a jump to pc ends up: the compiler sends a jump to a JMP on to
  // that JMP's own target.
  int32_t resolve(int32_t pc) const;
  // True when jumps to a and to b end up at the same place.
  bool sameTarget(int32_t a, int32_t b) const { return a == b || resolve(a) == resolve(b); }
  // True when a jump to from may have been sent on to to: each JMP takes
  // the jumps pending where it is written, and a JMP back goes to code
  // written before it, which sends nothing on.
  bool sentOnTo(int32_t from, int32_t to) const;
  // True when the instruction at pc may end a statement: a store, a POP,
  // a call of no results, a return, a jump.
  bool isEnder(int32_t pc) const;

 private:
  uint32_t opcodeAt(int32_t pc) const { return OP(function_.code[static_cast<size_t>(pc)]); }
  void checkTargets();
  void indexJumps();
  void computeDepths();
  void findValues();
  void findLoops();
  // The jumps back that may end loops, each as (head, pc), in order.
  struct JumpsBack {
    std::vector<std::pair<int32_t, int32_t>> jmps;   // JMPs
    std::vector<std::pair<int32_t, int32_t>> tests;  // conditional jumps
    // (head, pc) of the jumps right before a JMP back to head
    std::vector<std::pair<int32_t, int32_t>> beforeJmps;
  };
  JumpsBack collectJumpsBack();
  // True where a jump before pc in the loop from head goes to pc.
  bool landedOnFrom(int32_t head, int32_t pc) const;
  bool leftBefore(int32_t head, int32_t pc) const;
  bool crossesLoop(const JumpsBack& backward, int32_t head, int32_t last) const;
  bool leavesByExit(int32_t head, int32_t last, bool overUntilTests = false) const;
  // Whether the JMP back at pc, inside a repeat from head to the JMP back
  // at end, is a nil of its until condition (see findInnerLoop).
  bool nilBeforeUntilNil(int32_t head, int32_t pc, int32_t end) const;
  void findWhileLoops(const JumpsBack& backward);
  bool findInnerLoop(const JumpsBack& backward, const std::unordered_set<int64_t>& untilExits, size_t m,
                     size_t outer, int32_t outerEnd, bool untilNil, int32_t aroundTest, int32_t& ownTest);
  void findRepeatLoops(const JumpsBack& backward);
  std::pair<size_t, size_t> whileLoopsAt(int32_t head, size_t whileLoops) const;
  void findWhileLoopsInRepeats(const JumpsBack& backward, size_t whileLoops);
  void extendUntilTests();
  void findUntilTrueLoops();
  // The first instruction in [from, to) that takes the stack below level,
  // or to. Where it is a POP, it ends the block of what lies there.
  int32_t localsEnd(int32_t from, int32_t to, int64_t level) const;
  // False only where the debug records say that the locals of the stack
  // below level are no longer all in scope at pc.
  bool inScopeAt(int32_t pc, int64_t level) const;
  // The exit of the innermost loop around each pc, or -1: the loops found
  // so far and the for loops; with heads, the first pc of that loop too.
  std::vector<int32_t> innermostLoopExits(std::vector<int32_t>* heads = nullptr) const;
  void findEscapes();
  std::vector<int32_t> conditionStarts(int32_t last) const;
  // True when the JMP at pc jumps forward and a jump before `before` goes
  // where it goes.
  bool jumpedThrough(int32_t pc, int32_t before) const;
  void findUntilTests();
  void findWhileTests();
  void findIfTests();
  int32_t sendsTestOn(int32_t pc, int32_t candidate = -1) const;
  int32_t ifFalseExit(const std::vector<int32_t>& tests) const;

  // The first pc from `from` on, before `to`, that ends a statement but
  // for a test: the end of the tests and their operands there; else to.
  int32_t conditionEnd(int32_t from, int32_t to) const;
  // With unlessInValue, true but where a test of the value comes right
  // before the operand.
  bool beginsStatement(int32_t pc, int64_t base, const std::unordered_set<int32_t>& starts,
                       bool unlessInValue = false) const;
  bool isTest(int32_t pc) const;
  bool endsTruePart(int32_t pc) const;
  bool skipsThenPart(int32_t pc) const;
  bool jumpsToElsePart(int32_t pc) const;
  int32_t operandTestOf(int32_t pc, std::vector<int32_t>* between) const;
  bool jumpsToTest(int32_t pc) const;
  bool nilBeforeValueRest(int32_t pc) const;
  bool valueRestAfter(std::vector<int32_t> tests) const;
  bool beginsValuePrefix(std::vector<int32_t> tests, int32_t pc) const;
  size_t valueTail(const std::vector<int32_t>& tests) const;
  bool landsInElsePart(int32_t jmp, int32_t to) const;
  bool beforeElseJump(int32_t pc) const;
  bool breakBeforeElseJump(int32_t pc) const;
  bool nilLandedOn(int32_t pc, int32_t from) const;
  bool leavesInnermostLoop(int32_t pc) const;
  bool popsAsBreak(int32_t pc) const;
  // The locals the instruction at pc takes off: a POP's count, or what a
  // SETTABLE that the POP ending a block joined pops below its table.
  int64_t blockPops(int32_t pc) const;
  // The test of `if y then ... end` whose then part the JMP at pc ends:
  // the nearest jump before pc, at or after from, where it is a
  // conditional jump to right after pc; else -1.
  int32_t thenTestOf(int32_t from, int32_t pc) const;
  bool breaksFromNestedIf(int32_t from, int32_t pc) const;
  bool landedFromOutside(const std::vector<int32_t>& tests, int32_t pc) const;
  bool conditionGoesOn(const std::vector<int32_t>& tests, int32_t pc) const;
  bool allJumpTo(const std::vector<int32_t>& tests, int32_t pc) const;
  bool pureBetween(int32_t from, int32_t to) const;
  std::vector<int32_t> forwardCandidates(int32_t first, bool loopHeader) const;
  void markSentOn(const JumpGroup& group);
  void takeEmptyElse(JumpGroup& group);
  void findValueRest(JumpGroup& group) const;
  std::optional<JumpGroup> valuePrefix(const std::vector<int32_t>& tests, bool onToLater = false) const;
  // The first test after the test at pc that may continue its condition,
  // leaving the stack at level (by default, where the test at pc does),
  // or orDeeper, at a level above it.
  int32_t conditionAfter(int32_t pc, int64_t level = -1, bool orDeeper = false) const;
  int nameOrder(const std::vector<uint32_t>& names, int32_t from, int32_t to) const;
  // True where only the value reading gives an upvalue named in the tests
  // [from, to), that of a global the statement stores into, the upvalue
  // the code shows.
  bool valueNamesUpvalue(const std::vector<uint32_t>& names, int32_t from, int32_t to) const;
  // The and/or value whose test is at pc, or null.
  const JumpGroup* valueOf(int32_t pc) const;
  int addGroup(JumpGroup group);
  Label labelOf(int32_t jumpPc, const std::vector<int32_t>& tests, int32_t trueExit,
                int32_t falseExit) const;
  // The row element of the test at pc, whose jump goes to label, in an
  // and/or value or in a condition.
  ConditionElement elementOf(int32_t pc, Label label, bool inValue) const;
  // inValue: the tests begin an and/or value, where a JMPT or JMPF after
  // a PUSHNIL 1 tests `not nil` only.
  std::optional<ConditionTree> parseTests(const std::vector<int32_t>& tests, int32_t trueExit,
                                          int32_t falseExit, bool inValue = false) const;

  const FunctionPrototype& function_;
  const std::vector<std::string>* upvalueNames_;
  bool loose_;
  bool farElse_;
  bool negations_;
  bool valueNegations_;  // negations_, or in and/or values only
  bool sentOn_;
  bool bodyRepeat_;
  bool breakOwners_;
  bool elseOverBreaks_;
  bool ruleApplied_ = false;  // a reading of the body-repeat, break-owner or else-over-break rules
  std::vector<int32_t> firstJumpTo_;  // the first jump to each pc, or the code's size
  std::vector<int64_t> depth_;  // stack depth before each pc, as the compiler counts it
  std::vector<int> groupOf_;
  std::vector<int32_t> forEnd_;
  std::vector<int> valueEnding_;
  // True strictly inside the span of an and/or value, from after its
  // first test to before its final.
  std::vector<bool> insideValue_;
  // By restEnd, the groups of kind kIf that have a rest.
  std::unordered_map<int32_t, std::vector<int>> prefixesEndingAt_;
  std::vector<bool> dead_;
  std::vector<bool> loopHead_;
  std::vector<bool> loopEnd_;  // the last pc of each loop found, but of until 1
  std::vector<int32_t> untilTrueHead_;  // by the last pc of each until 1 loop, its head
  std::vector<bool> localStarts_;
  // With debug data, the locals live before each pc: a statement begins
  // where the stack holds those and nothing more. (Empty without it.)
  std::vector<int32_t> liveLocals_;
  std::vector<int32_t> escapeOf_;
  std::vector<bool> isEscape_;  // the JMPs escapeOf_ names
  std::vector<bool> takesJumpsOn_;  // breaks at a loop's head that took an if's jump on
  std::vector<uint32_t> landings_;  // how many jumps go to each pc
  // The jumps of one kind to each pc, in order: from[start[pc]] up to
  // from[start[pc + 1]].
  struct JumpIndex {
    std::vector<uint32_t> start;
    std::vector<int32_t> from;
    void build(const JumpPlan& plan, bool (*kind)(uint32_t));
    // True when one in [low, high) goes to pc.
    bool any(int32_t pc, int32_t low, int32_t high) const;
  };
  JumpIndex testsTo_;  // the conditional jumps
  JumpIndex jmpsTo_;   // the JMPs
  // The JMPs that a test or a JMP before them jumps to: the compiler sends
  // the jumps to a JMP it writes for an else part, a break or a loop's end
  // on to that JMP's target, so these are the JMPs of constant tests.
  std::vector<bool> landedOn_;
  std::vector<bool> untilNil_;  // the JMPs back of `until ... nil`
  std::vector<bool> nilInUntil_;  // JMPs back of a nil before the last test of an until
  std::vector<bool> untilStart_;  // the first instruction of each until condition
  std::vector<int32_t> sentThrough_;  // by test: the break it was sent on through
  // (target, head, last) of the loops that begin with a JMP, the
  // outermost at each head, in that order.
  std::vector<std::tuple<int32_t, int32_t, int32_t>> jumpingHeads_;
  // By pc, the exit and the first pc of the innermost loop around it (-1
  // for none), once the loops are known.
  std::vector<int32_t> innerExit_, innerHead_;
  // The first pc that names each string constant, filled when first asked.
  mutable std::vector<int32_t> firstStringUse_;
  mutable std::vector<int32_t> lastUpvalueUse_;  // by upvalue: its last PUSHUPVALUE
  std::vector<JumpGroup> groups_;
  std::vector<LoopInfo> loops_;
};

// True for the conditional jumps, JMPNE to JMPONF.
bool isConditionalJump(uint32_t opcode);

// True for the conditional jumps that compare two operands, JMPNE to JMPGE.
bool isComparisonJump(uint32_t opcode);

// True for every instruction with a jump target: those, JMP and the loops.
bool isJump(uint32_t opcode);

// The stack depth after the instruction w, from the depth before it, as
// the compiler counts it: the count runs straight through jumps, since
// the compiler pads every jump with dead code that keeps it right.
int64_t compilerDepthAfter(uint32_t w, int64_t before);

#endif
