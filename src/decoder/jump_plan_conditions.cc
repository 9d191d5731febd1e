#include "decoder/jump_plan.h"

#include <algorithm>
#include <unordered_set>

#include "decoder/decode_error.h"
#include "decoder/instruction.h"
#include "decoder/jump_plan_detail.h"
#include "decoder/opcodes.h"

using namespace jump_plan_detail;

// Conditions. With the loops and the JMPs over else parts known, the tests
// that no value took are grouped into the conditions of the until tests,
// the while loops and the ifs, in that order.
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
      // (One that jumps forward inside the condition is no JMP over an
      // else part, found above, but a nil: `until (x or nil) and a or b`.)
      int32_t later = tests.back();
      bool nilForward = target(later) > later && target(later) <= l.last;
      // Nor is one that a test or a nil before it lands on: `until not (a
      // or not a and nil and b)`.
      if (opcodeAt(later) == op::JMP && !(later == l.last && untilNil_[static_cast<size_t>(later)]) &&
          !nilInUntil_[static_cast<size_t>(later)] && !nilForward && !nilLandedOn(later, l.head) &&
          (target(pc) == later + 1 || target(pc) == target(later))) {
        if (tests.size() > 1) tests.pop_back();  // that JMP may end an empty then part: a statement
        break;
      }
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
  for (size_t k = 0; k < loops_.size(); ++k) {
    LoopInfo& l = loops_[k];
    if (l.kind != LoopInfo::kWhile) continue;
    // Of the loops at one head only the innermost has a condition: the
    // others' would come before it. (The loops are in the order of their
    // heads, the outermost first at each.)
    if (k + 1 < loops_.size() && loops_[k + 1].head == l.head && loops_[k + 1].last < l.last) continue;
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
    // Under the sent-on rules a test that went on through a break after a
    // statement of the body is an if's: `while 1 do if a then local u = a
    // end do break end ... end`.
    bool sentThrough = false;
    for (int32_t pc = first + 1; sentOn_ && pc < l.last && pc <= first + kLookBack && !sentThrough; ++pc)
      sentThrough = opcodeAt(pc) == op::JMP && sameTarget(target(pc), l.last + 1) && sendsTestOn(pc, first) == first;
    if (sentThrough) continue;  // while 1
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
    // (Or through the break that ends the body, which ends the if of the
    // test too where no if inside ends at the JMP back after it: `while 1
    // do if x then break end if y then f() end break end`.)
    int32_t lastBreak = l.last - 1;
    bool endsInBreak = lastBreak > l.head && opcodeAt(lastBreak) == op::JMP && !isConstantTest(lastBreak) &&
                       sameTarget(target(lastBreak), exit);
    auto toLastBreak = [&](int32_t test) {
      if (!endsInBreak || test >= lastBreak || lastBreak - test > kLookBack) return false;
      for (int32_t pc = test + 1; pc < lastBreak; ++pc)
        if (isConditionalJump(opcodeAt(pc)) && (target(pc) == l.head || target(pc) == l.last)) return false;
      return true;
    };
    auto cut = tests.begin() + 1;
    while (cut != tests.end() && !(breaks(*cut) && *(cut - 1) == *cut - 1)) ++cut;
    // (Nor where values begin inside the operands of the tests, whose
    // prefixes the condition holds.)
    bool cuts = cut != tests.end() && prefixes.empty() && inner.empty() &&
                std::all_of(cut + 1, tests.end(), [&](int32_t pc) {
                  if (!isConditionalJump(opcodeAt(pc))) return breaks(pc);
                  return !sameTarget(target(pc), exit) || breakAfter(pc) || toLastBreak(pc);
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
// A candidate test not yet in a group counts as an if's.
int32_t JumpPlan::sendsTestOn(int32_t pc, int32_t candidate) const {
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
    if (isConditionalJump(opcode) && target(test) == to &&
        ((g >= 0 && groups_[static_cast<size_t>(g)].kind == JumpGroup::kIf) || test == candidate))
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
    // Nor is a JMP out of its loop that begins the loop's body the nil of
    // a condition: an if in the loop ends inside it. (`repeat do break end
    // if a or b then break end until c`. Where the exit is a JMP back to
    // this one, the JMP is no break sent on through it.)
    if (head[i] == pc && opcodeAt(pc) == op::JMP && exit[i] >= 0 && exit[i] < size) {
      bool backHere = opcodeAt(exit[i]) == op::JMP && target(exit[i]) == pc;
      if (target(pc) == exit[i] || (!backHere && sameTarget(target(pc), exit[i]))) continue;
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
    // The last tests may begin a value of the statement after them, which
    // their if's then part would begin with: they all jump to the operand
    // after the last, or on to a later one. `if not (nil and a) then g, d
    // = i or a and nil or a end`. (The longest such run only.)
    if (size_t first = valueTail(tests); first > 0 && first < tests.size() &&
        valueRestAfter(std::vector<int32_t>(tests.begin() + static_cast<long>(first), tests.end())))
      tests.resize(first);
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
      // nil or rest`, and so may the tests before it, `(x or nil) and nil
      // or rest`.
      bool nilLast = opcodeAt(tests.back()) == op::JMP;
      if (nilLast && tests.size() > 1 && !skipsThenPart(tests.back()) &&
          !isConstantTest(tests.back()) && !valueRestAfter(tests)) {
        tests.pop_back();
        continue;
      }
      int32_t falseExit = ifFalseExit(tests);
      // A JMP out of the loop that begins a statement, in a condition whose
      // if would end where the loop does, is `do break end`: that if ends
      // at a break after it, which may as well end the if after the break.
      // So is one that begins the then part of an if: `if a then do break
      // end if b or c then break end end`.
      bool beginsStatement = pc > 0 && ((isEnder(pc - 1) && !isJump(opcodeAt(pc - 1))) ||
                                        (isConditionalJump(opcodeAt(pc - 1)) && target(pc - 1) > pc + 1));
      if (tests.size() > 1 && tests.front() == pc && OP(function_.code[i]) == op::JMP && beginsStatement &&
          exit[i] >= 0 && sentOnTo(exit[i], target(pc)) && sameTarget(falseExit, exit[i]))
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
        // The left part of a value reads a PUSHNIL and a JMPF as `not nil`:
        // `nil` there is the JMP the compiler makes of it. `y = not nil or a
        // and not nil or 1 and 1`.
        if (group.restPc >= 0 && group.restIsValue)
          if (std::optional<ConditionTree> valueTree = parseTests(tests, tests.back() + 1, falseExit, true))
            group.tree = std::move(*valueTree);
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

// Where the run of tests at the end of the row begins whose jumps all go
// to the instruction after the last or on to the code of a later one of
// them; the size of the row where there is none.
size_t JumpPlan::valueTail(const std::vector<int32_t>& tests) const {
  int32_t rest = tests.back() + 1;
  size_t first = tests.size();
  while (first > 0) {
    int32_t pc = tests[first - 1], t = target(pc);
    if (t != rest && (t <= pc || !std::binary_search(tests.begin() + static_cast<long>(first) - 1, tests.end(), t - 1)))
      break;
    --first;
  }
  return first;
}

// The compiler sends jumps on only through the JMPs it writes itself (of
// breaks, else parts, loops), never through the JMP of a nil: a JMP that
// begins the then part of an if whose condition goes to that part
// through it is no test of a condition.
void JumpPlan::markSentOn(const JumpGroup& group) {
  int32_t then = group.tests.back() + 1;
  // (A damaged chunk may end in the test.)
  if (then >= static_cast<int32_t>(function_.code.size())) return;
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
