#include "decoder/jump_plan.h"

#include <algorithm>
#include <queue>
#include <unordered_map>

#include "decoder/instruction.h"
#include "decoder/jump_plan_detail.h"
#include "decoder/opcodes.h"

using namespace jump_plan_detail;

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
                !(loose_ && jumpsToTest(pc)) && !nilBeforeValueRest(pc);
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
  // (A test back to a loop's head lands there, on a JMP there or not: the
  // compiler sends on only the jumps to the instruction it writes next.)
  auto testKey = [&](int32_t pc) {
    int32_t to = target(pc);
    return key(to < pc ? to : resolve(to), pc);
  };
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
      int64_t escapesAfter = countAfter(e->second, pc), testsAfter = countAfter(tests[k], pc);
      int64_t need = escapesAfter - testsAfter;
      // (The tests inside the else part that pc skips own no JMP after
      // that part: those they leave over count for nothing there.)
      if (int32_t end = target(pc); end > pc + 1) {
        int64_t testsIn = testsAfter - countAfter(tests[k], end - 1);
        int64_t escapesIn = escapesAfter - countAfter(e->second, end - 1);
        need += std::max<int64_t>(0, testsIn - escapesIn);
      }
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
    // Nor does a jump from before the owner. (`(x or (y or nil) and z) and
    // b` jumps from x to b, past the nil's JMP.)
    for (int32_t q = owner - 1; q >= 0 && q >= owner - kCrossReach; --q)
      if (isJump(opcodeAt(q)) && landsInElsePart(jmp, target(q))) return true;
    for (int32_t q = owner + 1; q < jmp; ++q) {
      if (isConditionalJump(opcodeAt(q)) && target(q) > jmp + 1 && target(q) < target(jmp)) return true;
      if (!isConditionalJump(opcodeAt(q)) || target(q) <= target(jmp)) continue;
      if (!sentOnAfter(q, jmp)) return true;
    }
    // Nor does a test inside the else part jump past its end, but out of
    // its loop on through a break after it in the part, or on through a
    // JMP that ends the part: `if (x or nil) and a and b or c then` has no
    // else part, nor has `until (x or nil) and a or b`. (Near the JMP
    // only: the walk stays linear.)
    int32_t end = target(jmp);
    int32_t reach = std::min(end, jmp + kCrossReach + 1);
    for (int32_t q = jmp + 1; q < reach; ++q) {
      int32_t to = target(q), out = exit[static_cast<size_t>(q)];
      if (!isConditionalJump(opcodeAt(q)) || to <= end) continue;
      if (out >= 0 && sameTarget(to, out) && sentOnAfter(q, reach)) continue;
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
  // A test inside the else part of an if matched before owns no JMP after
  // that part ends: its if would cross the other. `if a then if b and c
  // then else if d or e then break end end ... else break end`, where the
  // first test of the if in the else part jumps where the outer if's test
  // does. (The nearest ifs and tests only: the walk stays linear.)
  auto recentMatch = [&](auto fits) {  // one of the nearest (test, JMP) matched so far fits
    int32_t seen = 0;
    for (auto m = matched.rbegin(); m != matched.rend() && seen < kCrossReach; ++m, ++seen)
      if (fits(m->first, m->second)) return true;
    return false;
  };
  auto crossesMatched = [&](int32_t owner, int32_t jmp) {
    return recentMatch([&](int32_t, int32_t over) {
      int32_t end = target(over);
      return end > over && over < owner && owner < end && end <= jmp;
    });
  };
  // Under break-owner rules, a test that jumps to the break after its
  // condition's last test, which sent it on, needs no else part: `if x or
  // y then break end` in a then part. Where a break begins that part's
  // else part, an earlier test that jumps where it goes owns the JMP over
  // it: it went on through that break. `if a then f() if x or y then
  // break end g() else break end`. (Not where a later JMP over an else
  // part skips to there too: `if not x then if y then break end else
  // break end` would own this one.)
  // (The last test jumps past the break; the tests between go where the
  // first goes or the last goes, or on inside the condition.)
  // (end: where the condition begun after q ends, conditionEnd(q + 1, jmp).)
  auto toBreakAt = [&](int32_t q, int32_t jmp, int32_t end) {
    if (end >= jmp || end <= q + 1 || opcodeAt(end) != op::JMP || target(end) != target(q) ||
        !isConditionalJump(opcodeAt(end - 1)) || target(end - 1) == target(q))
      return false;
    int32_t past = target(end - 1);
    if (past != end + 1 && !(opcodeAt(end + 1) == op::JMP && past == target(end + 1))) return false;
    for (int32_t x = q + 1; x < end - 1; ++x)
      if (isConditionalJump(opcodeAt(x)) && target(x) != target(q) && target(x) != past &&
          !(target(x) > x && target(x) <= end))
        return false;
    return true;
  };
  auto toBreakAfter = [&](int32_t q, int32_t jmp) { return toBreakAt(q, jmp, conditionEnd(q + 1, jmp)); };
  auto insideMatched = [&](int32_t owner) {
    return recentMatch([&](int32_t test, int32_t over) { return test < owner && owner < over; });
  };
  // (The jumps between go where the break goes too, or stay inside.)
  auto landsOnBreak = [&](int32_t test, int32_t jmp) {
    int32_t to = target(test), reach = test + 1;  // the farthest the jumps so far go
    for (int32_t x = test + 1; x < jmp && x <= test + kCrossReach; ++x) {
      if (opcodeAt(x) == op::JMP && target(x) == to && reach <= x) return true;
      if (!isJump(opcodeAt(x)) || target(x) == to) continue;
      if (target(x) <= test) return false;
      reach = std::max(reach, target(x));
    }
    return false;
  };
  auto laterElse = [&](int32_t jmp) {
    int64_t k = escapeKey(jmp);
    for (int32_t j = jmp + 1; j + 1 < size && j <= jmp + kCrossReach; ++j)
      if (escape[static_cast<size_t>(j)] && escapeKey(j) == k) return true;
    return false;
  };
  // (Nor where a jump between leaves the then part that the earlier
  // test's if would have, back or on past the else part's start, but
  // where they go or where the JMP goes: the tests of a while loop's
  // condition jump to its exit too, `while x and y do if a then if b
  // then break end ... else break end end end`, and so does a test of an
  // if whose then part ends at an earlier JMP over an else part.)
  auto leavesBetween = [&](int32_t from, int32_t to, int32_t jmp) {
    for (int32_t x = from + 1; x < to; ++x) {
      int32_t t = target(x);
      if (isJump(opcodeAt(x)) && (t <= from || t > jmp + 1) && t != target(to) && t != target(jmp)) return true;
    }
    return recentMatch([&](int32_t test, int32_t over) { return test < from && from < over; });
  };
  std::unordered_map<int64_t, std::vector<int32_t>> open;  // the tests seen, not matched yet, in pc order
  // The nearest test of a pool before owner that no if has taken, or -1.
  auto untakenBefore = [&](const std::vector<int32_t>& pool, int32_t owner) {
    for (auto t = std::lower_bound(pool.begin(), pool.end(), owner); t != pool.begin();)
      if (!taken[static_cast<size_t>(*--t)]) return *t;
    return -1;
  };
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
    while (!farElse_ && crossesEarlierIf(owner, pc)) {
      int32_t earlier = untakenBefore(pool, owner);
      if (earlier < 0) break;
      owner = earlier;
    }
    for (int32_t tries = 0; !farElse_ && tries < kCrossReach && crossesMatched(owner, pc); ++tries) {
      int32_t earlier = untakenBefore(pool, owner);
      if (earlier < 0) break;
      owner = earlier;
    }
    if (breakOwners_ && toBreakAfter(owner, pc) && !laterElse(pc)) {
      // (An earlier test of the same row of tests to the break is one more
      // of that condition: `if x or y or z then break end`; one of such an
      // if of its own before goes to its own break: `if not (a and b) then
      // break end if c or d then break end`.)
      bool row = true;  // every test from the one looked at to the owner goes where the owner goes
      int32_t checked = owner;  // the tests from here to the owner are checked
      auto other = std::find(pool.rbegin(), pool.rend(), owner);
      while (++other != pool.rend() && pc - *other <= kCrossReach) {
        for (; checked > *other + 1 && row; --checked)
          row = !isConditionalJump(opcodeAt(checked - 1)) || target(checked - 1) == target(owner);
        int32_t end = conditionEnd(*other + 1, pc);
        bool ownBreak = row || end < owner;
        if (!taken[static_cast<size_t>(*other)] && !(ownBreak && toBreakAt(*other, pc, end))) break;
      }
      if (other != pool.rend() && pc - *other <= kCrossReach && !crossesMatched(*other, pc) &&
          !leavesBetween(*other, owner, pc)) {
        owner = *other;
        ruleApplied_ = true;
      }
    }
    // Under break-owner rules, a test inside the then part of an if matched
    // before owns no JMP after that part: `if a then if b and c then if d
    // or (nil and e) then break end elseif f then end else break end`,
    // where d jumps where a does. (The strict rules meet such pairs that
    // a condition's nil later undoes.)
    // Nor does a test before a break that goes where it goes, which reads
    // as an empty if before that break (or ifs inside one another), where
    // no later JMP over an else part skips to where this one does: the
    // JMP belongs to an if around it, whose test went on through the break
    // that begins its else part. `if a then if b then if c then end break
    // end else break end`.
    if (breakOwners_) {
      for (int32_t tries = 0; tries < kCrossReach && insideMatched(owner); ++tries) {
        int32_t earlier = untakenBefore(pool, owner);
        if (earlier < 0) break;
        owner = earlier;
        ruleApplied_ = true;
      }
      bool later = laterElse(pc);
      for (int32_t tries = 0; tries < kCrossReach && !later && landsOnBreak(owner, pc); ++tries) {
        // (Past the tests inside the then parts of ifs matched before.)
        int32_t earlier = untakenBefore(pool, owner);
        for (; earlier >= 0 && tries < kCrossReach && insideMatched(earlier); ++tries)
          earlier = untakenBefore(pool, earlier);
        if (earlier < 0 || crossesMatched(earlier, pc) || leavesBetween(earlier, owner, pc)) break;
        owner = earlier;
        ruleApplied_ = true;
      }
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
