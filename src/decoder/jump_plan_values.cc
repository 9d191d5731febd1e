#include "decoder/jump_plan.h"

#include <algorithm>
#include <unordered_set>

#include "decoder/decode_error.h"
#include "decoder/instruction.h"
#include "decoder/jump_plan_detail.h"
#include "decoder/opcodes.h"

using namespace jump_plan_detail;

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
    // True for a jump to the value's nil or its 1.
    auto toNilOrOne = [pNil](int32_t to) { return pNil >= 0 && (to == pNil || to == pNil + 1); };
    // A nil operand tested by `and` is a JMP: to the value nil, or on to
    // the next operand.
    auto nilOfValue = [&](int32_t q) {
      int32_t to = target(q);
      return opcodeAt(q) == op::JMP && (toNilOrOne(to) || starts.count(to) > 0);
    };
    auto landsFurtherBack = [&](int32_t from) {
      for (int32_t q = from - 1; q >= 0 && q >= from - kLookBack; --q) {
        auto i = static_cast<size_t>(q);
        if (dead_[i] || groupOf_[i] >= 0) continue;
        if (depth_[i] < base) return false;
        uint32_t opcode = opcodeAt(q);
        if (isConditionalJump(opcode) && depth_[i + 1] == base &&
            (starts.count(target(q)) > 0 || target(q) == final || toNilOrOne(target(q))))
          return true;
        // The JMP of a nil operand: `nil and (x or 1) and nil and y`.
        if (nilOfValue(q) && depth_[i] == base) return true;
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
        // A nil operand's JMP may go to the operand after it, where it
        // falls through, when it was
        // joined to another nil: `x and (nil and nil or y) or z`, also
        // before the operands of a comparison: `nil and (nil and nil or a
        // <= b)`.
        // (In `not (nil and x)` the exits are swapped: it jumps to the 1.)
        // Right after the JMP of a nil of the value, to its nil or 1 or to
        // a later operand, it begins no statement: no if holds the value's
        // later tests.
        bool afterNil = pc > 0 && nilOfValue(pc - 1);
        // (Or before the JMP of a nil: `a and (nil and nil or nil and b)`.)
        bool joinedNil = opcode == op::JMP && t == pc + 1 && !tests.empty() &&
                         (tests.back() == pc + 2 || (tests.back() == pc + 1 && opcodeAt(pc + 1) == op::JMP) ||
                          (extend && operandsOfNext())) &&
                         (afterNil || !beginsStatement(pc, base, starts, true));
        bool nilTest = opcode == op::JMP && (nilOfValue(pc) || joinedNil);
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
        bool toNextTest =
            t == pc + 1 &&
            (tests.empty() ? group.plainLast
                           : tests.back() == pc + 1 ||
                                 (extend && (tests.back() == pc + 2 || operandsOfNext()))) &&
            (!beginsStatement(pc, base, starts, !tests.empty() && tests.back() >= pc + 2) ||
             landsFurtherBack(pc) || (opcode == op::JMP && afterNil));
        bool lands = (keeps && t == final) || (!keeps && toNilOrOne(t)) ||
                     starts.count(t) > 0 || toNextTest;
        if (!lands || depth_[i + 1] != base) {
          if (t > pc && t < final) continue;  // a jump of something inside the value
          break;
        }
        if (toNextTest && !tests.empty() && tests.back() >= pc + 2) extendedAt = pc + 1;
        tests.push_back(pc);
        starts.insert(pc + 1);
        // A nil's JMP has no operand: a jump to it goes to its test, where
        // a test further back jumps into the value, `a and (a or nil and
        // nil or nil and b)`. (Else the value may begin at the nil: `if g
        // then end z = nil and b`.)
        if (opcode == op::JMP && landsFurtherBack(pc)) starts.insert(pc);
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
    std::optional<ConditionTree> tree = parseCondition(row, Label::kFalse, valueNegations_);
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
  // Where each value's tests span: the pcs strictly between its first test
  // and its final, counted as a running sum of where spans open and close.
  std::vector<int32_t> opened(static_cast<size_t>(size) + 2, 0);
  for (const JumpGroup& v : groups_) {
    ++opened[static_cast<size_t>(v.tests.front()) + 1];
    --opened[static_cast<size_t>(v.final)];
  }
  int32_t open = 0;
  for (size_t pc = 0; pc < insideValue_.size(); ++pc) insideValue_[pc] = (open += opened[pc]) > 0;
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
  bool inValue = insideValue_[static_cast<size_t>(rest)];
  for (int32_t restEnd = first + 1; restEnd <= test && !inValue; ++restEnd) {
    auto ending = prefixesEndingAt_.find(restEnd);
    if (ending == prefixesEndingAt_.end()) continue;
    for (int g : ending->second)
      inValue = inValue || (groups_[static_cast<size_t>(g)].restIsValue && pureBetween(restEnd, test));
  }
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
  // With debug data, a statement that would begin with the tests begins
  // where the stack holds the live locals only: where it holds more, the
  // tests lie inside a statement, `local i, s = a, (a or nil) and nil or a`.
  bool aboveLocals = !liveLocals_.empty() && base > liveLocals_[static_cast<size_t>(first)];
  // Without it, a return or a store that takes values from below the
  // tests shows the same: `return a, (a or nil) and nil or b`. After an
  // if, a statement leaves the stack at the level of the locals.
  auto takesBelow = [&](int32_t pc) {
    return (isStore(pc) || opcodeAt(pc) == op::RETURN) &&
           lowestDepth(code[static_cast<size_t>(pc)], depth_[static_cast<size_t>(pc)]) < base;
  };
  for (int32_t pc = rest; pc < std::max(store, taker + 1) && pc < size && !aboveLocals; ++pc)
    aboveLocals = takesBelow(pc);
  group.restIsValue = order > 0 || (returnedLast && OP(last) == op::CALL && B(last) == 1) || inValue || aboveLocals;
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
