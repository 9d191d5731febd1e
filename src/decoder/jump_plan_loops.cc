#include "decoder/jump_plan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "decoder/decode_error.h"
#include "decoder/instruction.h"
#include "decoder/jump_plan_detail.h"
#include "decoder/opcodes.h"

using namespace jump_plan_detail;

// Loops. A JMP back marks a while loop (the last JMP back to a head is its
// end: earlier ones were sent there through the loop's own end), a
// conditional jump back the until test of a repeat loop; for loops pair
// their two instructions.
void JumpPlan::findLoops() {
  JumpsBack backward = collectJumpsBack();
  findWhileLoops(backward);
  size_t whileLoops = loops_.size();
  findRepeatLoops(backward);
  findWhileLoopsInRepeats(backward, whileLoops);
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
  const auto size = static_cast<int32_t>(function_.code.size());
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
  // So does the prepare instruction of a for loop that ends there, and a
  // break of a loop that ends there: `while 1 do while 1 do if x then
  // break end end while 1 do break end end`.
  std::vector<int32_t> headBefore(static_cast<size_t>(size) + 1, -1);  // of the outermost loop that ends right before
  for (const LoopInfo& l : loops_) {
    int32_t& h = headBefore[static_cast<size_t>(l.last) + 1];
    if (h < 0 || l.head < h) h = l.head;
  }
  auto exitSentOn = [&](int32_t pc) {
    int32_t to = target(pc);
    for (int32_t q = pc - 1; to < pc && q >= to && q >= pc - kLookBack; --q)
      if (isConditionalJump(opcodeAt(q)) && target(q) == to) return true;
    for (int32_t q = pc - 1; to < pc && q >= 0 && q >= pc - kLookBack; --q)
      if (forEnd_[static_cast<size_t>(q)] == pc - 1 && target(q) == to) return true;
    int32_t before = headBefore[static_cast<size_t>(pc)];
    for (int32_t q = pc - 2; to < pc && before >= 0 && q >= before && q >= pc - kLookBack; --q)
      if (opcodeAt(q) == op::JMP && target(q) == to) return true;
    return false;
  };
  // Only the innermost loop at a head has a condition there: a loop
  // inside that begins at the head too begins with that JMP, as does the
  // body of `while 1 do end` that ends with it.
  std::unordered_map<int32_t, int32_t> innermostEnd;  // by head
  for (const LoopInfo& l : loops_) {
    auto [at, added] = innermostEnd.emplace(l.head, l.last);
    if (!added) at->second = std::min(at->second, l.last);
  }
  for (const LoopInfo& l : loops_)
    if (l.kind == LoopInfo::kWhile && opcodeAt(l.head) == op::JMP && leaves(l) &&
        !jumpedThrough(l.head, l.head) && !exitSentOn(l.head) && innermostEnd[l.head] == l.last)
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

// The jumps back that may end loops, with the for loops paired and the
// breaks of for loops and the nils of until conditions left out.
JumpPlan::JumpsBack JumpPlan::collectJumpsBack() {
  const auto size = static_cast<int32_t>(function_.code.size());
  std::vector<std::pair<int32_t, int32_t>> jumpsBack, testsBack, beforeJmps;  // (head, pc)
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
    if (pc > 0 && opcode == op::JMP && target(pc) <= pc && isJump(opcodeAt(pc - 1)))
      beforeJmps.emplace_back(target(pc), pc - 1);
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
  // A JMP back that tests back to the same head follow, with no statement
  // between, is the nil of their until condition, `until nil and g`, where
  // a jump before it goes to the exit of one of those tests, or where the
  // compiler sent a jump there on: no jump leaves a while body for a place
  // after its end but its exit, or where the compiler sent a jump to the
  // exit on. (Where none does, the code reads as well as `while 1 do ...
  // end` inside the repeat, which compiles the same.)
  // (The tests are looked for near the JMP only: a row of `if x then
  // break end` sent on to the head has no statement in it either.)
  auto nilInUntil = [&](int32_t head, int32_t pc) {
    std::vector<int32_t> exits;
    for (int32_t j = pc + 1; j < size && j <= pc + kLookBack; ++j) {
      auto i = static_cast<size_t>(j);
      if (dead_[i] || groupOf_[i] >= 0) continue;
      uint32_t opcode = opcodeAt(j);
      if (isConditionalJump(opcode) && target(j) == head) exits.push_back(j + 1);
      bool test = isConditionalJump(opcode) ||
                  (opcode == op::JMP && (target(j) > j || target(j) == head));
      if (!test && isEnder(j)) break;
    }
    // (A jump to the head itself may be a while loop's, sent on through its
    // JMP back, which is where those exits may go too. A JMP back right
    // after sent nothing on past the head: `until nil and nil and a`.)
    bool backAfter = pc + 1 < size && opcodeAt(pc + 1) == op::JMP && target(pc + 1) == head;
    for (int32_t q = head; q < pc && !exits.empty(); ++q)
      if (isJump(opcodeAt(q)) && target(q) != head && target(q) != pc + 1 &&
          (backAfter || !sameTarget(target(q), pc + 1)) &&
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
  std::sort(beforeJmps.begin(), beforeJmps.end());
  return {std::move(jumpsBack), std::move(testsBack), std::move(beforeJmps)};
}

// The last JMP back to a head ends a while loop; earlier ones were sent
// there through the loop's own end. Jumps that end at that JMP make it
// the `until nil` of a repeat: the JMP of a while loop takes them on to
// the head, the JMP the compiler makes of a test of nil does not. The
// prepare instruction of a for loop that ends the body is such a jump.
bool JumpPlan::landedOnFrom(int32_t head, int32_t pc) const {
  for (int32_t j = head; j < pc; ++j) {
    uint32_t opcode = opcodeAt(j);
    if ((isConditionalJump(opcode) || opcode == op::JMP || opcode == op::FORPREP ||
         opcode == op::LFORPREP) &&
        target(j) == pc)
      return true;
  }
  return false;
}

// So do tests that leave the loop just before that JMP, after a
// statement of the body: `repeat f() until x or nil`. (A test of a while
// loop's body never jumps to the loop's exit; its condition's tests do,
// with no statement before them.)
// (The test may have gone on through a JMP at the exit, the JMP over an
// else part or the JMP back of a loop around: `if c then repeat f() until
// x or nil else ... end`.)
bool JumpPlan::leftBefore(int32_t head, int32_t pc) const {
  const auto size = static_cast<int32_t>(function_.code.size());
  int32_t exit = pc + 1;
  bool sentOn = exit < size && opcodeAt(exit) == op::JMP && !isConstantTest(exit);
  int32_t j = pc - 1;
  for (; j > head; --j) {
    auto i = static_cast<size_t>(j);
    if (dead_[i] || groupOf_[i] >= 0) continue;
    if (isConditionalJump(opcodeAt(j)) && (target(j) == exit || (sentOn && target(j) == target(exit)))) break;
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
}

// True where a loop from head to last would cross one that a jump back
// may end.
bool JumpPlan::crossesLoop(const JumpsBack& backward, int32_t head, int32_t last) const {
  for (const auto* back : {&backward.tests, &backward.jmps}) {
    auto t = std::lower_bound(back->begin(), back->end(), std::pair<int32_t, int32_t>(head + 1, -1));
    for (; t != back->end() && t->first <= last; ++t)
      if (t->second > last) return true;
  }
  return false;
}

// Nothing in a loop jumps out of it but to its exit, or where the JMP at
// the exit goes: the compiler sent the jumps to the exit on through it.
// With overUntilTests, nor but on past the tests after the exit that the
// until condition of a repeat that ends at last may end in (see
// extendUntilTests), or on through a JMP right after them: `repeat
// repeat break until a and (a or 1) break until b`.
bool JumpPlan::leavesByExit(int32_t head, int32_t last, bool overUntilTests) const {
  const auto size = static_cast<int32_t>(function_.code.size());
  int32_t exit = last + 1;
  int32_t onward = exit < size && opcodeAt(exit) == op::JMP ? target(exit) : exit;
  int32_t tests = overUntilTests ? conditionEnd(exit, size) : exit;  // where those tests end
  for (int32_t pc = head; pc < last; ++pc) {
    int32_t to = target(pc);
    if (!isJump(opcodeAt(pc)) || to == onward || (to >= head && to <= exit)) continue;
    int32_t end = std::min(tests, to);
    if (to < head || (end != to && !(opcodeAt(end) == op::JMP && target(end) == to))) return false;
  }
  return true;
}

// While loops, and the loops at the head of one that end in JMPs back too.
void JumpPlan::findWhileLoops(const JumpsBack& backward) {
  const auto& jumpsBack = backward.jmps;
  // (head, exit) of the tests back that may end until conditions.
  std::unordered_set<int64_t> untilExits;
  for (auto [head, pc] : backward.tests) untilExits.insert(pairKey(head, pc + 1));
  for (size_t k = 0; k < jumpsBack.size(); ++k) {
    if (k + 1 != jumpsBack.size() && jumpsBack[k + 1].first == jumpsBack[k].first) continue;
    auto [head, pc] = jumpsBack[k];
    bool untilNil = (landings_[static_cast<size_t>(pc)] > 0 && landedOnFrom(head, pc)) || leftBefore(head, pc);
    if (untilNil) untilNil_[static_cast<size_t>(pc)] = true;
    loops_.push_back({untilNil ? LoopInfo::kRepeat : LoopInfo::kWhile, head, pc, -1});
    size_t outer = k;  // the loop around the ones looked for, and its end
    int32_t outerEnd = pc;
    // (A JMP back inside a loop that begins after the head, a break of
    // that loop sent on through the outer JMP back, ends no loop at the
    // head, and costs no try: `while 1 do while 1 do ... end while x do if
    // y then break end ... end end` may have many.)
    size_t tries = 0;
    int32_t crossing = 0;
    int32_t aroundTest = -1;  // a test of the condition of the loop around, if it has one
    for (size_t m = outer; m-- > 0 && jumpsBack[m].first == head && tries < kInnerTries;) {
      if (crossing < kCrossReach && crossesLoop(backward, head, jumpsBack[m].second)) {
        ++crossing;
        continue;
      }
      ++tries;
      int32_t ownTest = -1;
      if (!findInnerLoop(backward, untilExits, m, outer, outerEnd, untilNil, aroundTest, ownTest)) continue;
      aroundTest = ownTest;
      tries = 0;
      // A loop found is the loop around for those inside it that begin
      // at the head too: `while 1 do while 1 do while x do ... end ... end
      // end`.
      outer = m;
      outerEnd = jumpsBack[m].second;
      untilNil = loops_.back().kind == LoopInfo::kRepeat;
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
}

// Whether the JMP back jumpsBack[m] ends a loop inside the one that ends
// at outerEnd, jumpsBack[outer], at the same head (untilNil: that one is a
// repeat whose until ends in nil); the loop found is added.
//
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
bool JumpPlan::findInnerLoop(const JumpsBack& backward, const std::unordered_set<int64_t>& untilExits, size_t m,
                             size_t outer, int32_t outerEnd, bool untilNil, int32_t aroundTest,
                             int32_t& ownTest) {
  const auto size = static_cast<int32_t>(function_.code.size());
  const auto& jumpsBack = backward.jmps;
  int32_t head = jumpsBack[m].first;
  int32_t last = jumpsBack[m].second;
  size_t found = loops_.size();
  if (!leavesByExit(head, last)) return false;
  auto inRepeat = [&](int32_t at) {
    std::unordered_set<int32_t> jumpedTo;  // where the JMPs after the inner loop go
    for (int32_t q = last + 1; q < outerEnd; ++q) {
      if (isConditionalJump(opcodeAt(q)) && target(q) == at && jumpedTo.count(q + 1) > 0) return true;
      if (opcodeAt(q) == op::JMP) jumpedTo.insert(target(q));
    }
    return false;
  };
  // A JMP comes right after this one; the outer loop's JMP back does.
  // (One that a jump lands on, the JMP of a nil, takes no jumps on: `if
  // x then break end if nil then end` at the end of the inner body.)
  bool jmpAfter = last + 1 < size && opcodeAt(last + 1) == op::JMP;
  bool backAfter = jmpAfter && target(last + 1) == head && !isConstantTest(last + 1);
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
  // A jump from inside that lands on the JMP back makes it the JMP of a
  // nil: the compiler sends the jumps to a loop's JMP back on to the head.
  bool landed = landings_[static_cast<size_t>(last)] > 0 && landedOnFrom(head, last);
  int32_t from = head;  // where the code before the test at j begins
  // A loop whose exit was sent on to the head, found below only where no
  // test inside jumps past its end (see tested).
  bool sentBackLoop = false;
  int32_t conditionTest = -1;  // the test of its condition that shows the loop
  int32_t into = -1;  // the farthest that a test of the condition jumps into the loop
  for (int32_t j = head; j < last; ++j) {
    // (The JMP at the head may be the test of `while nil`.)
    if (!isConditionalJump(opcodeAt(j)) && !(j == head && opcodeAt(j) == op::JMP)) continue;
    bool breaks = false, sentBack = false;
    if (!untilNil) {
      // The inner loop's condition begins at the head; a test of it
      // that jumps forward inside the loop goes on to a later one or
      // to the body: `while x or y do`.
      if (!pureBetween(from, j)) break;
      if (target(j) != last + 1 && isConditionalJump(opcodeAt(j)) && target(j) > j &&
          target(j) <= last) {
        from = j + 1;
        into = std::max(into, target(j));
        continue;
      }
      // (Such a test goes no further than the body's start, where the
      // condition's code ends, or on through a JMP there: `if not a or b
      // then break end else` is no condition.)
      if (int32_t body = conditionEnd(j + 1, last); into > body && !(opcodeAt(body) == op::JMP && resolve(body) == into))
        break;
      // Where the outer loop's JMP back comes right after, the exit
      // went on through it to the head, and so did a break that pops
      // locals: `while 1 do while x do local y if y then break end
      // end end`, or one that ends the inner body, or the then part
      // of an if there, or one before an else part (below). (Other
      // JMPs there may end then parts; the one that ends the body
      // would end an empty else part, which reads worse.)
      sentBack = target(j) == head && backAfter;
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
    bool pushed = untilNil || (!landed && !sentBack && (breaks || emptyNil || (target(j) == last + 1 && inRepeat(head))));
    if (pushed) loops_.push_back({LoopInfo::kWhile, head, last, -1});
    sentBackLoop = !untilNil && !landed && sentBack;
    conditionTest = isConditionalJump(opcodeAt(j)) ? j : -1;
    if (pushed) ownTest = conditionTest;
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
  // (Only tests and their operands, none jumping back, come before the
  // test: it may be one of the loop's condition.)
  int32_t opening = head;  // where those end
  while (opening < last && (!isEnder(opening) || isConditionalJump(opcodeAt(opening))) &&
         !(isConditionalJump(opcodeAt(opening)) && target(opening) <= opening))
    ++opening;
  auto beginsLoop = [&](int32_t test) { return test <= opening; };
  auto toBreak = [&](int32_t test) {
    // (The jumps of a value in between are the value's. Where the JMP
    // goes to the head, a test before this one that jumps right after the
    // break shows that one to be the JMP over an else part, the JMP before
    // it a break sent on; a JMP back to inside the loop is a loop's, whose
    // exit may have been sent on through the JMP over an else part after
    // it: `if x then while y do end elseif z then end`. A later test that
    // goes where this one goes, past a test that jumps beyond it, is one
    // of an if nested in the then part, whose else part that is: `if a
    // then if b then if c then ... else break end end ...`.)
    int32_t nested = -1;  // the first such later test
    for (int32_t q = test + 1, past = -1; q < last && q <= test + kLookBack && nested < 0; ++q) {
      if (!isConditionalJump(opcodeAt(q))) continue;
      if (target(q) == target(test) && past > q + 1) nested = q;
      if (target(q) != target(test)) past = std::max(past, target(q));
    }
    for (int32_t b = test + 1; b + 1 < last && b <= test + kLookBack && (nested < 0 || b < nested); ++b)
      if (opcodeAt(b) == op::JMP && !dead_[static_cast<size_t>(b)] && target(b) != target(test) &&
          opcodeAt(b + 1) == op::JMP && target(b + 1) == target(test) &&
          (target(b) > head || !testJumpsTo(b + 2, head, test)))
        return true;
    // Seen between the test and b: a statement, a test, and where the
    // tests that go elsewhere go.
    bool statement = false, tests = false;
    int32_t lowOther = size, highOther = -1, inside = -1;
    int32_t nextOther = -1;  // the farthest of those short of highOther
    for (int32_t b = test + 1; b < last && b <= test + kLookBack; ++b) {
      if (dead_[static_cast<size_t>(b)]) continue;
      // (A JMP that stays in the then part belongs to a statement there:
      // a loop's JMP back or break, an inner if's JMP over its else part.)
      if (opcodeAt(b) == op::JMP && target(b) > test && target(b) != target(test)) {
        statement = true;
        inside = std::max(inside, target(b));
        continue;
      }
      if (opcodeAt(b) == op::JMP) {
        if (target(b) != target(test)) return false;
        // (One inside a statement, as the break in the then part of an
        // if with an else part, is that statement's; but a test in the
        // code that begins the loop is one of its condition, which leaves
        // it.)
        if (inside > b) {
          if (beginsLoop(test)) return false;
          continue;
        }
        // (Tests of ifs nested in the then part go inside it, or on with
        // it: `if x then if y or z then return end end break`. One that
        // goes past this JMP goes to the else part of such an if, whose
        // then part the JMP ends, sent on with the end of that if: `if x
        // then if y then local z else w() end end break`.)
        if (statement && tests && lowOther > test && highOther > b) continue;
        if (statement) return !tests || (lowOther > test && highOther <= b);
        // (A test that goes elsewhere inside the condition is one of
        // its own: `x or y and z`. After a statement, those that go past
        // the break go to one place, the end of the then part; in the
        // code that begins the loop they may be its condition's.)
        if (nextOther > b && !beginsLoop(test)) return false;
        bool leaves = highOther > b || lowOther <= test;
        return isConditionalJump(opcodeAt(b - 1)) && (target(b - 1) != target(b) || !leaves);
      }
      // A test back to after this one is the until test of a repeat in the
      // then part, a statement; a test after a statement that jumps back
      // before this one leaves the then part, which a break after it would
      // end: `if x then repeat until y if z then break end else break end`.
      if (isConditionalJump(opcodeAt(b)) && target(b) < b) {
        if (target(b) > test) {
          statement = true;
          continue;
        }
        if (statement) return false;
      }
      // (Before the then part, a test that goes where this one goes is
      // one more of the condition: `if x and y then local z end break`.)
      bool own = isConditionalJump(opcodeAt(b)) && groupOf_[static_cast<size_t>(b)] < 0;
      tests = tests || (own && (statement || target(b) != target(test)));
      if (own && target(b) != target(test)) {
        lowOther = std::min(lowOther, target(b));
        if (target(b) > highOther) nextOther = std::exchange(highOther, target(b));
        else if (target(b) < highOther) nextOther = std::max(nextOther, target(b));
      }
      statement = statement || (isEnder(b) && !isConditionalJump(opcodeAt(b)));
    }
    return false;
  };
  // A JMP to the head that a jump before it goes past, to inside the
  // loop, ends no loop at the head; where no JMP to the head comes after
  // it before that landing, it ends no then part before an else part
  // either, whose if would end in such a JMP: it is a break, sent on
  // through the outer JMP back. `while 1 do while 1 do if a then if b
  // then c = d break end y = a end ... end end`. (Not one inside a loop
  // that begins after the head; near the JMP only.) So is one of an if
  // nested after a statement whose if's test jumps right after it too.
  auto breakPast = [&](int32_t jmp) {
    if (crossesLoop(backward, head, jmp)) return false;
    int32_t firstBack = jmp + 1;
    while (firstBack < last && firstBack <= jmp + kCrossReach &&
           !(opcodeAt(firstBack) == op::JMP && target(firstBack) == head))
      ++firstBack;
    for (int32_t q = std::max(head, jmp - kCrossReach); q < jmp; ++q)
      if (isJump(opcodeAt(q)) && target(q) > jmp + 1 && target(q) <= firstBack) return true;
    return breaksFromNestedIf(head, jmp);
  };
  // A return ends its block: a JMP right after one is a break only where
  // the if that holds the return ends there, its test sent on through the
  // JMP: `if x then return end break`. Else it is the JMP over an else
  // part: `if a then ... return else ... end`.
  auto afterReturn = [&](int32_t j) {
    uint32_t before = j > head ? opcodeAt(j - 1) : op::END;
    return (before == op::RETURN || before == op::TAILCALL) && !testJumpsTo(target(j), head, j);
  };
  int32_t forEnd = -1;
  for (int32_t j = head; j < last; ++j) {
    forEnd = std::max(forEnd, forEnd_[static_cast<size_t>(j)]);
    // (The JMP at the head is a break where a jump before the loop
    // went on through it: `if x then end while 1 do while 1 do break
    // end end`.)
    if (opcodeAt(j) != op::JMP || (j == head && !(target(j) == last + 1 && jumpedThrough(j, j)))) continue;
    bool breaks = (target(j) == last + 1 && !afterReturn(j)) || (sentOnward && target(j) == onward) ||
                  (backAfter && j > forEnd && target(j) == head && (popsAsBreak(j) || breakPast(j)));
    broken = broken || breaks;
    pops = pops || (breaks && popsAsBreak(j));
  }
  for (int32_t j = head; j < last && !tested; ++j)
    tested = isConditionalJump(opcodeAt(j)) && target(j) > last && !toBreak(j);
  if (sentBackLoop && !tested) {
    loops_.push_back({LoopInfo::kWhile, head, last, -1});
    ownTest = conditionTest;
  }
  // (Nor does the JMP over the else part of an if after the inner
  // loop, which a test after that loop jumps past, where a break after
  // a statement, or in a then part of its own, shows the loop: the JMP
  // of `elseif nil` jumps past the JMP over an else part too. Where the
  // else part begins with a JMP, a break or the outer JMP back after an
  // empty one, the compiler sent the test on through it.)
  auto overElse = [&](int32_t jump) {
    int32_t elsePart = jump + 1;
    return testJumpsTo(elsePart, last + 1, jump) ||
           (opcodeAt(elsePart) == op::JMP && testJumpsTo(target(elsePart), last + 1, jump));
  };
  // (Nor does a break of a loop after the inner one, sent on to the head
  // through the outer JMP back right after that loop's own end, its JMP
  // back or its until test: `while 1 do while 1 do ... break end ...
  // while 1 do break end end`, `... repeat break until a end`.)
  // The jumps in [begin, outerEnd) right before a JMP to the head.
  auto beforeJmpsToHead = [&](int32_t begin) {
    const auto& before = backward.beforeJmps;
    auto first = std::lower_bound(before.begin(), before.end(), std::pair<int32_t, int32_t>(head, begin));
    auto past = std::lower_bound(first, before.end(), std::pair<int32_t, int32_t>(head, outerEnd));
    return std::pair(first, past);
  };
  auto breakOfLoop = [&](int32_t jump) {
    auto [first, past] = beforeJmpsToHead(jump + 1);
    return std::any_of(first, past, [&](const std::pair<int32_t, int32_t>& k) {
      bool back = opcodeAt(k.second) == op::JMP || isConditionalJump(opcodeAt(k.second));
      return back && target(k.second) > last && target(k.second) <= jump;
    });
  };
  // (Nor does a break that ends the body of a repeat around the inner
  // loop, sent on through the outer JMP back right after the until test:
  // `while 1 do repeat while 1 do ... end break until a end`.)
  bool untilBeforeOuterEnd = outerEnd > last + 1 && isConditionalJump(opcodeAt(outerEnd - 1)) &&
                             target(outerEnd - 1) == head;
  // (breaksOnly: every JMP back between is such a break.)
  bool lastBefore = true, afterElse = true, untilOnly = false, breaksOnly = true;
  for (size_t n = m + 1; n < outer && afterElse; ++n) {
    lastBefore = lastBefore && crossesLoop(backward, head, jumpsBack[n].second);
    bool breakAfter = breakOfLoop(jumpsBack[n].second);
    breaksOnly = breaksOnly && breakAfter;
    bool other = lastBefore || overElse(jumpsBack[n].second) || breakAfter;
    bool ofRepeat = n + 1 == outer && untilBeforeOuterEnd;
    afterElse = other || ofRepeat;
    untilOnly = !other && ofRepeat;
  }
  // (The until test of a repeat, which jumps back, ends a statement, and
  // so does the loop instruction of a for loop. A break at the head that
  // a jump before the loop went on through follows no then part: `if x
  // then end while 1 do while 1 do break end end`.)
  if (afterElse && !lastBefore)
    lastBefore = opcodeAt(head) == op::JMP && target(head) == last + 1 && jumpedThrough(head, head);
  for (int32_t j = head + 1; j < last && afterElse && !lastBefore; ++j) {
    uint32_t before = opcodeAt(j - 1);
    lastBefore = opcodeAt(j) == op::JMP && target(j) == last + 1 &&
                 ((isEnder(j - 1) && !isJump(before)) || before == op::FORLOOP || before == op::LFORLOOP ||
                  (isConditionalJump(before) && (target(j - 1) == j + 1 || target(j - 1) < j - 1)));
  }
  // Where only such a repeat explains the JMP back between, a break after
  // a statement that no test jumps past shows the inner loop: one after a
  // then part reads as well as the JMP over its else part, `repeat if x
  // then y() else z() break end break until a`.
  if (untilOnly && lastBefore) {
    lastBefore = false;
    for (int32_t j = head + 1; j < last && !lastBefore; ++j)
      lastBefore = opcodeAt(j) == op::JMP && target(j) == last + 1 && isEnder(j - 1) &&
                   !isJump(opcodeAt(j - 1)) && !testJumpsTo(j + 1, head, j);
  }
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
  // So where only statements without jumps, and breaks of the outer
  // loop, lie between it and the outer JMP back, and no jump inside goes
  // past it: it ends no then part, whose if would have a test to the else
  // part after it, nor is it a break, whose loop would end in a jump
  // there, unless the outer loop's exit sends its breaks on to the head
  // too: `while 1 do while 1 do ... end local y end`, `while 1 do while 1
  // do ... end break end`. (Statements whose jumps stay among them, as an
  // if or a loop there, are such statements too: `while 1 do while 1 do
  // ... end repeat until a or b end`.)
  bool outerSendsBack = outerEnd + 1 < size && opcodeAt(outerEnd + 1) == op::JMP &&
                        sameTarget(target(outerEnd + 1), head);
  bool straightAfter = m + 1 == outer && last + 1 < outerEnd && !outerSendsBack;
  for (int32_t q = last + 1; q < outerEnd && straightAfter; ++q)
    straightAfter = !isJump(opcodeAt(q)) || (opcodeAt(q) == op::JMP && target(q) > outerEnd) ||
                    (target(q) > last && target(q) < outerEnd);
  for (int32_t j = head; j < last && straightAfter; ++j)
    straightAfter = !(isJump(opcodeAt(j)) && target(j) > last);
  adjacent = adjacent || straightAfter;
  // So where the JMP back can be nothing else: it pops no locals as a
  // break does, no jump lands right after it, as a test on an else part
  // it would skip or the JMP over an else part it would end, and no jump
  // back after it, the end of a loop around, would have sent a break on:
  // `while 1 do while 1 do ... end g = a break end break end`, whose break
  // goes on through the outer one.
  // (Only an until test whose exit is a JMP to the head could have: `if a
  // then break end` after the inner loop has a test back too.)
  auto testBackAfter = [&] {
    auto [first, past] = beforeJmpsToHead(last + 1);
    return std::any_of(first, past, [&](const std::pair<int32_t, int32_t>& q) {
      return isConditionalJump(opcodeAt(q.second)) && target(q.second) <= last;
    });
  };
  // (The JMPs back between may be breaks of loops after it, sent on.)
  auto onlyLoopEnd = [&] {
    return breaksOnly && last + 1 < outerEnd && !popsAsBreak(last) && !landedOnFrom(head, last + 1) &&
           !(opcodeAt(last + 1) == op::JMP && target(last + 1) <= last + 1) && !testBackAfter();
  };
  // (Inside a loop at the head that has a condition, a loop begins there
  // only where that condition's tests can be its own, that jump to its
  // exit or on through it: one that has none would hold them.)
  bool conditionFits = aroundTest < 0 || sameTarget(target(aroundTest), last + 1);
  // (Nor is it one where a JMP to the head inside, the last before it,
  // follows a then part, as a test that jumps right after it shows, and
  // is no break, the exit sending nothing to the head: that if would end
  // at this JMP, the only one after it that goes there, and a test before
  // it jumps into its else part. `while 1 do repeat if a then if b then
  // break end return else ... break end until c end`.)
  auto elseCrossed = [&] {
    if (jmpAfter && sameTarget(target(last + 1), head)) return false;
    int32_t j = last - 1;
    while (j > head && !(opcodeAt(j) == op::JMP && target(j) == head)) --j;
    if (j <= head || !testJumpsTo(j + 1, head, j)) return false;
    for (int32_t q = j - 1; q >= head && q >= j - kLookBack; --q)
      if (isConditionalJump(opcodeAt(q)) && target(q) > j + 1 && target(q) < last) return true;
    return false;
  };
  // Under else-over-break rules, no loop begins at the head where each
  // JMP that would break it is followed by where a test before it lands,
  // on or through a JMP there: each reads as well as the JMP over an else
  // part, and the loop around holds the JMP back. `while 1 do repeat if a
  // then ... h() elseif b then else break end until c end`.
  auto breaksReadAsElse = [&] {
    bool any = false;
    for (int32_t j = head; j < last; ++j) {
      if (opcodeAt(j) != op::JMP || target(j) != last + 1) continue;
      int32_t next = j + 1;
      any = true;
      if (!testJumpsTo(next, head, j) && !(opcodeAt(next) == op::JMP && testJumpsTo(target(next), head, j)))
        return false;
    }
    return any;
  };
  if (loops_.size() == found && conditionFits && !untilNil && (broken || adjacent || onlyLoopEnd()) && !tested && !landed &&
      (lastBefore || pops) && !crossesLoop(backward, head, last) && !elseCrossed()) {
    if (elseOverBreaks_ && breaksReadAsElse()) ruleApplied_ = true;
    else loops_.push_back({LoopInfo::kWhile, head, last, -1});
  }
  // Or a repeat whose until ends in nil, as the last JMP back may be,
  // where a break that pops locals shows it: `while 1 do repeat local
  // x break until x or nil g() end`. (Without one, the tests read as
  // well as an if at the end of the outer loop, whose else part
  // follows; a JMP to that part may be the nil of its condition.) The
  // nil's JMP may be the only way back: `until x and nil`, which
  // jumps there; a test that does so lies in the condition, after the
  // last statement of the body. No loop that a jump back may end crosses
  // it.
  auto landedFromUntil = [&] {
    int32_t statement = last - 1;  // the last statement's end
    while (statement >= head && (dead_[static_cast<size_t>(statement)] || !isEnder(statement) ||
                                 isConditionalJump(opcodeAt(statement))))
      --statement;
    for (int32_t j = head; j < last; ++j)
      if (isJump(opcodeAt(j)) && target(j) == last && (!isConditionalJump(opcodeAt(j)) || j > statement))
        return true;
    return false;
  };
  if (loops_.size() == found && conditionFits && pops && ((landed && landedFromUntil()) || leftBefore(head, last)) &&
      !crossesLoop(backward, head, last)) {
    untilNil_[static_cast<size_t>(last)] = true;
    loops_.push_back({LoopInfo::kRepeat, head, last, -1});
  }
  // In a repeat whose until ends in nil, a JMP back after a body that no
  // jump leaves, with only tests between it and the repeat's end, is a nil
  // of that condition: `repeat d = a until nil and (a or nil)`. As the JMP
  // back of `while 1` it would end a loop with no way out, and the tests
  // after it would be those of an until that nothing reaches.
  if (loops_.size() == found && untilNil && m + 1 == outer && last > head && nilBeforeUntilNil(head, last, outerEnd))
    nilInUntil_[static_cast<size_t>(last)] = true;
  return loops_.size() != found;
}

bool JumpPlan::nilBeforeUntilNil(int32_t head, int32_t pc, int32_t end) const {
  for (int32_t q = head; q < pc; ++q)
    if (isJump(opcodeAt(q)) && (target(q) <= head || target(q) > pc)) return false;
  int32_t from = pc + 1;  // where the code before the next test begins
  for (int32_t q = pc + 1; q < end; ++q) {
    if (!isJump(opcodeAt(q))) continue;
    bool test = isConditionalJump(opcodeAt(q)) || target(q) == head;
    if (!test || !pureBetween(from, q) || (target(q) != head && (target(q) <= q || target(q) > end + 1)))
      return false;
    from = q + 1;
  }
  return from == end;
}

// Repeat loops, which end in tests back.
void JumpPlan::findRepeatLoops(const JumpsBack& backward) {
  const auto& jumpsBack = backward.jmps;
  const auto& testsBack = backward.tests;
  // A conditional jump back ends a repeat's until test, unless a JMP back
  // to the same head follows it: then it jumped to the end of an if at the
  // end of that while loop, and the compiler sent it on to the head.
  // The loops found so far end in JMPs back, in the order of their heads.
  size_t whileLoops = loops_.size();
  auto whileEnd = [&](int32_t head) {
    auto [first, past] = whileLoopsAt(head, whileLoops);
    return first != past ? loops_[first].last : -1;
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
    if (exit >= static_cast<int32_t>(function_.code.size())) return false;  // a damaged chunk
    bool jumpBack = opcodeAt(exit) == op::JMP && target(exit) < exit && !untilNil_[static_cast<size_t>(exit)];
    bool jumpOn = opcodeAt(exit) == op::JMP && target(exit) > exit && loopBeginsAt(exit);
    int32_t forEnd = -1;  // the end of the loop inside that the pc is in
    for (int32_t pc = from; pc < to; ++pc) {
      if (forEnd_[static_cast<size_t>(pc)] >= 0) forEnd = std::max(forEnd, forEnd_[static_cast<size_t>(pc)]);
      if (pc > from) forEnd = std::max(forEnd, whileEnd(pc));
      // (A JMP that a test lands on is a nil: `repeat if not a then break
      // end until not (nil and a or a)`.)
      if (opcodeAt(pc) != op::JMP || nilLandedOn(pc, from)) continue;
      if (target(pc) == exit || (jumpOn && pc > forEnd && target(pc) == target(exit))) return true;
      if (!jumpBack || pc <= forEnd || target(pc) != target(exit)) continue;
      // (So is one after a statement, right before the test's operands,
      // which no jump reaches: nothing but a break ends the repeat's body
      // there. The JMP of a nil in a condition follows a test.)
      bool beforeUnreached = pc > from && isEnder(pc - 1) && !isJump(opcodeAt(pc - 1)) &&
                             landings_[static_cast<size_t>(pc) + 1] == 0 && pureBetween(pc + 1, to);
      // (And so is one that ends the then part of `if x then ... break
      // end` inside an if whose test jumps past it to before the until
      // test: as the JMP over an else part that goes on to the loop's end,
      // it would cross that if. But not where a JMP between goes where it
      // goes: that may end the outer if's then part, and the else part
      // with it: `if a then if b then elseif c then end elseif d then end`.
      // Or whose test jumps right after it.)
      bool thenBreak = false;
      if (int32_t test = thenTestOf(from, pc); test >= 0) {
        int32_t same = pc + 1;  // the first JMP after that goes where this one goes
        while (same < to && same <= pc + kLookBack && !(opcodeAt(same) == op::JMP && target(same) == target(pc)))
          ++same;
        if (same > pc + kLookBack) same = to;  // none near
        for (int32_t q = test - 1; q >= from && q >= pc - kLookBack && !thenBreak; --q)
          thenBreak = isConditionalJump(opcodeAt(q)) && target(q) > pc + 1 && target(q) <= to && same >= target(q);
      }
      if (beforeElseJump(pc) || popsAsBreak(pc) || beforeUnreached || thenBreak || breaksFromNestedIf(from, pc))
        return true;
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
  // True where the innermost while loop at the head around pc has a
  // condition, whose tests jump to its exit: a repeat at that head would
  // hold them. `while 1 do while x do ... end end`, where the exit of
  // `while x` went on to the head.
  auto testedAtHead = [&](int32_t head, int32_t pc) {
    auto [first, past] = whileLoopsAt(head, whileLoops);
    int32_t end = -1;
    for (size_t l = first; l < past; ++l)
      if (loops_[l].last > pc && (end < 0 || loops_[l].last < end)) end = loops_[l].last;
    if (end < 0) return false;
    int32_t condition = conditionEnd(head, end);
    for (int32_t q = head; q < condition; ++q)
      if (isConditionalJump(opcodeAt(q)) && sameTarget(target(q), end + 1)) return true;
    return false;
  };
  // A break out of it makes it an until test where a JMP back to the
  // same head follows: while 1 do repeat break until x ... end. (Not where
  // a jump inside goes past that JMP: `while 1 do if a then repeat local
  // b break until 1 or 1 else ... end end`, whose test of the 1 goes to
  // the JMP over the else part and on.)
  // Nor does the nil of `until x or nil` at the end of a repeat at that
  // head, where a statement comes between and no while loop there ends
  // after the test: `repeat repeat until a local b until c or nil`.
  auto untilNilAfter = [&](int32_t head, int32_t pc) {
    auto [first, past] = whileLoopsAt(head, whileLoops);
    auto begin = loops_.begin() + static_cast<long>(first), end = loops_.begin() + static_cast<long>(past);
    bool whileAfter =
        std::any_of(begin, end, [&](const LoopInfo& l) { return l.kind == LoopInfo::kWhile && l.last > pc; });
    return !whileAfter && std::any_of(begin, end, [&](const LoopInfo& l) {
             return l.kind == LoopInfo::kRepeat && l.last > pc && l.last - pc <= kLookBack &&
                    statementBetween(head, pc + 1, l.last);
           });
  };
  // True where a JMP to the head inside a repeat that would end at pc
  // ends no while loop there and no JMP to the head after it inside sent
  // it on. (overElse: only a JMP that a test before it jumps past, the
  // JMP over an else part, counts; another may end a while loop found
  // later, inside the repeat.)
  auto strayBack = [&](int32_t head, int32_t pc, bool overElse) {
    auto [first, past] = whileLoopsAt(head, whileLoops);
    for (int32_t j = pc - 1, sender = -1; j >= head && j >= pc - kLookBack; --j) {
      if (opcodeAt(j) != op::JMP || target(j) != head) continue;
      bool ended = std::any_of(loops_.begin() + static_cast<long>(first), loops_.begin() + static_cast<long>(past),
                               [&](const LoopInfo& l) { return l.last >= j && l.last < pc; });
      if (sender < 0 && !ended && (!overElse || testJumpsTo(j + 1, head, j))) return true;
      sender = j;
    }
    return false;
  };
  std::vector<bool> ends(testsBack.size());
  for (size_t k = 0; k < testsBack.size(); ++k) {
    auto [head, pc] = testsBack[k];
    // (Both readings below want the repeat to begin the body of `while 1`,
    // cross no loop and be left by nothing but its exit.)
    auto inWhileOne = [&, head = head, pc = pc] {
      return whileOne(head) && !testedAtHead(head, pc) && !crossesLoop(backward, head, pc) &&
             leavesByExit(head, pc);
    };
    // (Nor where a JMP to the head inside strays, where the JMP at the
    // exit, which would have sent on its breaks, goes elsewhere: `while 1
    // do while 1 do if a then elseif b then else c() if d then break end
    // end end end`, whose JMPs over else parts go there.)
    auto breaksOut = [&, head = head, pc = pc] {
      bool sendsBack = opcodeAt(pc + 1) == op::JMP && target(pc + 1) == head;
      return breaksTo(head, pc, pc + 1) && inWhileOne() && (sendsBack || !strayBack(head, pc, true));
    };
    // Under body-repeat rules, so it does where that JMP comes right after
    // it and nothing inside leaves but to the head, where its breaks went
    // on through that JMP.
    auto endsBody = [&, head = head, pc = pc] {
      bool read = bodyRepeat_ && whileEnd(head) == pc + 1 && inWhileOne();
      ruleApplied_ = ruleApplied_ || read;
      return read;
    };
    ends[k] = whileEnd(head) < pc || untilNilAfter(head, pc) || breaksOut() || endsBody();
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
    auto [first, past] = whileLoopsAt(head, whileLoops);
    bool whileBetween = std::any_of(loops_.begin() + static_cast<long>(first), loops_.begin() + static_cast<long>(past),
                                    [&](const LoopInfo& l) { return l.last > pc && l.last < until; });
    // (Nor where a JMP to the head inside it strays: it went on through
    // a JMP after the test, which then ends the if of the test too.
    // `repeat if a then elseif b then return end break until c`.)
    ends[k - 1] = !whileBetween && !strayBack(head, pc, false) && !crossesLoop(backward, head, pc);
  }
  for (size_t k = 0; k < testsBack.size(); ++k) {
    auto [head, pc] = testsBack[k];
    // A JMPF that tests a lone nil jumps where `not nil` is true: no
    // until condition ends in it, whose last test jumps back where the
    // condition is false.
    if (ends[k]) {
      bool mayEnd = last >= 0 && !(opcodeAt(last) == op::JMPF && testsOneNil(last));
      // (Nor where a jump inside leaves the inner repeat elsewhere: `repeat
      // repeat if not (a == b) then ... end until c ... until d` is no
      // repeat that ends at a test in that if.)
      if (mayEnd && (statementBetween(head, last + 1, pc) || breaksTo(head, last, last + 1)) &&
          leavesByExit(head, last, true))
        loops_.push_back({LoopInfo::kRepeat, head, last, -1});
      last = pc;
    }
    bool headEnds = k + 1 == testsBack.size() || testsBack[k + 1].first != head;
    if (headEnds && last >= 0) loops_.push_back({LoopInfo::kRepeat, head, last, -1});
    if (headEnds) last = -1;
  }
}

// The range of the while loops at head among the first whileLoops loops,
// which are in the order of their heads.
std::pair<size_t, size_t> JumpPlan::whileLoopsAt(int32_t head, size_t whileLoops) const {
  auto end = loops_.begin() + static_cast<long>(whileLoops);
  auto first = std::lower_bound(loops_.begin(), end, head, [](const LoopInfo& l, int32_t h) { return l.head < h; });
  auto past = std::find_if(first, end, [head](const LoopInfo& l) { return l.head != head; });
  return {static_cast<size_t>(first - loops_.begin()), static_cast<size_t>(past - loops_.begin())};
}

void JumpPlan::findWhileLoopsInRepeats(const JumpsBack& backward, size_t whileLoops) {
  const auto size = static_cast<int32_t>(function_.code.size());
  const auto& jumpsBack = backward.jmps;
  // A JMP back to the head of a repeat from inside it, where the repeat's
  // exit sends nothing there, ends a while loop at that head: the last one
  // ends the outermost, `repeat while 1 do f() end break until y`.
  for (size_t r = whileLoops, repeats = loops_.size(); r < repeats; ++r) {
    int32_t head = loops_[r].head, until = loops_[r].last;
    if (until + 1 < size && resolve(until + 1) == head) continue;
    auto back = std::lower_bound(jumpsBack.begin(), jumpsBack.end(), std::pair<int32_t, int32_t>(head, until));
    if (back == jumpsBack.begin() || (--back)->first != head) continue;
    int32_t end = back->second;
    auto [first, past] = whileLoopsAt(head, whileLoops);
    bool ended = std::any_of(loops_.begin() + static_cast<long>(first), loops_.begin() + static_cast<long>(past),
                             [&](const LoopInfo& l) { return l.last >= end && l.last < until; });
    if (!ended && leavesByExit(head, end) && !crossesLoop(backward, head, end)) loops_.push_back({LoopInfo::kWhile, head, end, -1});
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
  int64_t pops = blockPops(pc - 1);
  return pops > 0 && pops == U(function_.code[static_cast<size_t>(pc) + 1]);
}

int64_t JumpPlan::blockPops(int32_t pc) const {
  uint32_t w = function_.code[static_cast<size_t>(pc)];
  if (OP(w) == op::POP) return U(w);
  if (OP(w) == op::SETTABLE) return depth_[static_cast<size_t>(pc)] - A(w) - depth_[static_cast<size_t>(pc) + 1];
  return 0;
}

int32_t JumpPlan::thenTestOf(int32_t from, int32_t pc) const {
  int32_t test = pc - 1;
  while (test > from && test > pc - kLookBack && !isJump(opcodeAt(test))) --test;
  return test >= from && isConditionalJump(opcodeAt(test)) && target(test) == pc + 1 ? test : -1;
}

// True for the JMP at pc that ends the then part of `if y then break end`
// after a statement in the then part of an if, from at or after from,
// whose test jumps right after the JMP too: `if x then f() if y then break
// end end`. As the JMP over an else part that begins after it, the inner
// test would leave its own if's then part for that else part. (An if that
// ends before y's is such a statement: its test jumps past the end of its
// then part, a statement or a break, but no further than y's test.)
bool JumpPlan::breaksFromNestedIf(int32_t from, int32_t pc) const {
  int32_t test = thenTestOf(from, pc);
  if (test < 0) return false;
  auto ifBefore = [&](int32_t q) {
    int32_t to = target(q);
    return isConditionalJump(opcodeAt(q)) && to > q + 1 && to <= test && isEnder(to - 1) &&
           !isConditionalJump(opcodeAt(to - 1));
  };
  bool statement = false;
  for (int32_t q = test - 1; q >= from && q >= pc - kLookBack; --q) {
    if (isConditionalJump(opcodeAt(q)) && target(q) == pc + 1 && statement) return true;
    bool ends = (isEnder(q) && !isJump(opcodeAt(q))) || ifBefore(q);
    statement = statement || (ends && !dead_[static_cast<size_t>(q)] && groupOf_[static_cast<size_t>(q)] < 0);
  }
  return false;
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
  // So does one right before where both the test of its own if and the
  // test of an if around it, with a statement between, go, where a test
  // that goes to the instruction after it ends the loop, as that of
  // `until c or 1` does: as the JMP over an else part there it would end
  // the then part of that if around, and the test of its own if would
  // have gone on through it. `if a then f() if b then break end end until
  // c or 1`.
  // (The JMP of a nil that jumps where the tests do is one of their
  // condition: `if a and nil and b then`.)
  auto statementAmongTests = [this](int32_t from, int32_t to, int32_t falseExit) {
    for (int32_t x = from; x < to; ++x)
      if (!dead_[static_cast<size_t>(x)] && isEnder(x) && !isConditionalJump(opcodeAt(x)) &&
          !(opcodeAt(x) == op::JMP && target(x) == falseExit))
        return true;
    return false;
  };
  auto leavesThenPart = [&](int32_t pc, int32_t exit) {
    int32_t own = -1;  // the test of the JMP's own if
    bool untilOrOne = isConditionalJump(opcodeAt(exit - 1)) && target(exit - 1) == exit;
    for (int32_t q = pc - 1; q >= 0 && q >= pc - kLookBack; --q) {
      int32_t partEnd = target(q);
      // (Or the JMP over the else part that holds the JMP's if: a test
      // before it jumps right after it, to where that part begins.)
      if (opcodeAt(q) == op::JMP && own >= 0 && partEnd == pc + 1 && target(own) == pc + 1 && untilOrOne &&
          testJumpsTo(q + 1, std::max(0, q - kLookBack), q))
        return true;
      if (!isConditionalJump(opcodeAt(q)) || dead_[static_cast<size_t>(q)] || groupOf_[static_cast<size_t>(q)] >= 0)
        continue;
      if (own < 0) own = q;
      if (partEnd == pc + 1 && q != own && target(own) == pc + 1 && untilOrOne &&
          statementAmongTests(q + 1, own, pc + 1))
        return true;
      if (partEnd <= pc + 1 || partEnd >= exit) continue;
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
  // (The POP that ends a block may have joined a SETTABLE before it,
  // which then pops below its table: `local x ... t.k = v until 1`.)
  auto popsBlock = [this](int32_t pc) { return opcodeAt(pc) == op::POP || blockPops(pc) > 0; };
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
    // The stack's level at the JMP and, where it is a break that pops
    // locals, the level those stay in scope up to.
    int64_t level = depth_[static_cast<size_t>(pc)];
    int64_t kept = level + U(function_.code[static_cast<size_t>(pc) + 1]);
    // A break that pops locals went to right after the end of their block,
    // or after the tests of `until x or 1` there, which go where it goes,
    // where a JMP to there sent them on: the JMP over an else part the
    // loop ends, `if c then repeat local x break until 1 else ... end`
    // inside a loop. (The JMP back of a while there is the case above.
    // Near the break only: the walk stays linear.)
    if (exit < pc && popsAsBreak(pc)) {
      int32_t reach = std::min(size - 1, pc + 2 + kLookBack);
      int32_t end = localsEnd(pc + 2, reach, kept);
      for (int32_t q = end + 1; end < reach && opcodeAt(end) == op::POP && q < reach; ++q) {
        if (opcodeAt(q) == op::JMP) {
          if (target(q) == exit && q != whileLast) exit = q;
          break;
        }
        if (isEnder(q) && !(isConditionalJump(opcodeAt(q)) && target(q) == exit)) break;
      }
    }
    if (exit <= pc + 1) continue;
    // (The JMP over an else part after a break is no jump's target.)
    bool thenEnd = !isLandedOn(pc + 1) && endsThenPart(pc, exit);
    if (!popsAsBreak(pc) && !thenEnd && !leavesBlock(pc, exit) && !leavesThenPart(pc, exit)) continue;
    int32_t loopExit = innerExit[static_cast<size_t>(pc)];
    if (loopExit >= 0 && sameTarget(exit, loopExit)) continue;  // a break of that loop
    // The locals such a break pops stay in scope after its PUSHNIL, which
    // never runs: up to the loop's exit only the end of their block takes
    // them off. `if 0 then local x else a = nil end` pops x and jumps
    // over the else part the same way, but its else part takes the nil.
    // The debug records show it too: the block that popped x has ended.
    if (popsAsBreak(pc)) {
      int32_t end = localsEnd(pc + 2, exit, kept);
      if ((end < exit && !popsBlock(end)) || !inScopeAt(pc, kept)) continue;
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
      // (Nor where it leaves the then part of its if, whose test jumps
      // past that part: `if a then do break end return end`.)
      if (function_.lineInfo.empty() && !thenEnd && !leavesBlock(pc, exit) && !reached && !leavesThenPart(pc, exit))
        continue;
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
