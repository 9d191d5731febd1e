#include "decoder/blocks.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "decoder/decode_error.h"
#include "decoder/instruction.h"
#include "decoder/jump_plan.h"
#include "decoder/opcodes.h"
#include "decoder/scope.h"

namespace {

const JumpPlan& planOf(const DecoderState& state) { return *state.frames.back().plan; }

uint32_t opcodeAt(const DecoderState& state, int32_t pc) {
  return OP(state.frames.back().function->code[static_cast<size_t>(pc)]);
}

// True when a jump to `to` from inside block leaves the innermost loop
// around it. A jump to the loop's own head went there from its JMP back,
// which the compiler points at the head itself: a break there was sent on
// through the JMP back of a loop around that begins there too, never
// through the break of `while 1` that begins the loop.
bool leavesLoop(const JumpPlan& plan, const BlockContext& block, int32_t to) {
  const BlockContext* loop = block.enclosingLoop;
  return loop && plan.sentOnTo(loop->endPc + 1, to);
}

// True when every jump after fromPc and before the JMP at end that leaves
// that stretch, but for a break out of the loop around block, went
// through a later JMP of it: a jump lands inside the part it leaves,
// after itself, and the compiler sends it on only from there. `if k then
// end break if u then x() break end` inside a loop: both breaks go to the
// loop's exit, and only the first can end the empty then part, since the
// test of `if u` lands after the second. A jump sent on through a JMP
// takes that JMP's own target: one to a loop head that is itself a JMP
// (a break that begins the body) went through the loop's JMP back, not
// through a JMP to where that break goes.
bool holdsItsJumps(const JumpPlan& plan, const DecoderState& state, const BlockContext& block, int32_t fromPc,
                   int32_t end) {
  // The walk back from end does not depend on fromPc: a jump that lands
  // on no later JMP's target leaves the stretch where it goes past end,
  // or back to fromPc or before. It is kept for the next ask of the same
  // end.
  FunctionFrame::HeldJumps& held = state.frames.back().heldJumps;
  const BlockContext* loop = block.enclosingLoop;
  int32_t loopEnd = loop ? loop->endPc : -1;
  if (held.plan != &plan || held.loop != loop || held.loopEnd != loopEnd) {
    held = {};
    held.plan = &plan;
    held.loop = loop;
    held.loopEnd = loopEnd;
  }
  if (held.end != end) {
    if (auto known = held.pastOf.find(end); known != held.pastOf.end() && known->second > fromPc) return false;
    held.end = end;
    held.walked = end + 1;
    held.through.clear();
    held.highestPast = -1;
    held.lowestBack.clear();
  }
  for (; held.walked > fromPc + 1;) {
    int32_t pc = --held.walked;
    uint32_t opcode = opcodeAt(state, pc);
    bool jmp = opcode == op::JMP;
    int32_t lowest = held.lowestBack.empty() ? end + 1 : held.lowestBack.back();
    if (pc < end && (jmp || isConditionalJump(opcode))) {
      int32_t to = plan.target(pc);
      bool breaks = jmp && leavesLoop(plan, block, to);
      if (!breaks && held.through.count(to) == 0) {
        if (to > end && held.highestPast < 0) held.highestPast = pc;
        if (to <= pc) lowest = std::min(lowest, to);
      }
    }
    held.lowestBack.push_back(lowest);
    if (jmp) held.through.insert(plan.target(pc));
    // No stretch from before here holds its jumps: the walk need go no
    // further for this end.
    if (held.highestPast >= 0) {
      held.pastOf[end] = held.highestPast;
      break;
    }
  }
  if (held.highestPast > fromPc) return false;
  return fromPc >= end || held.lowestBack[static_cast<size_t>(end - fromPc - 1)] > fromPc;
}

// The pc at which a block that a jump to target leaves ends, when the jump
// is at fromPc inside `block`: target itself when it lies in the block,
// else the JMP the compiler sent the jump through: the block's last JMP
// (the end of a then part, of a while body) or a break before it.
int32_t effectiveEnd(const DecoderState& state, const BlockContext& block, int32_t fromPc,
                     int32_t target) {
  const JumpPlan& plan = planOf(state);
  // The JMP that ends a then part before its else, the JMP back of a while
  // body and a for loop's end are no part of the body; a repeat's body
  // ends before its until test.
  int32_t last = block.endPc;
  bool endsInJump = (block.kind == BlockContext::kThen && block.elseEndPc >= 0) ||
                    block.kind == BlockContext::kWhile || block.kind == BlockContext::kNumericFor ||
                    block.kind == BlockContext::kGenericFor;
  int32_t bodyEnd = endsInJump ? last - 1 : last;
  if (block.kind == BlockContext::kRepeat && block.loop >= 0 && !plan.loop(block.loop).untilTrue)
    bodyEnd = plan.group(plan.loop(block.loop).group).tests.front() - 1;
  if (target > fromPc && target <= bodyEnd + 1) {
    // A jump into a loop that begins after it went to the JMP at the
    // loop's head (a break there), and the compiler sent it on; so did
    // a test that the plan found sent on through that break to the exit.
    if (int32_t through = plan.sentThrough(fromPc); through > fromPc && !plan.loopsAt(through).empty())
      return through;
    if (int32_t head = plan.loopBeginningWithJumpTo(fromPc, target); head >= 0) return head;
    return target;
  }
  // Else the jump went to a JMP that ends the block, or ends the block it
  // is the last of: the compiler sent it on from there.
  auto size = static_cast<int32_t>(state.frames.back().function->code.size());
  // No jump of a repeat's body goes on from past its until test; one of
  // `repeat ... until 1`, which has none, may from the JMP after it.
  bool untilTest = block.kind == BlockContext::kRepeat && !(block.loop >= 0 && plan.loop(block.loop).untilTrue);
  int32_t from = endsInJump        ? last
                 : untilTest       ? bodyEnd
                 : last + 1 < size ? last + 1
                                   : last;
  // A test the plan found sent on through a break went through that one.
  if (int32_t through = plan.sentThrough(fromPc);
      through > fromPc && through <= from && plan.sameTarget(through, target))
    return through;
  // Of several such JMPs the farthest whose part holds its jumps; never
  // one the plan reads as a test, which the compiler sends nothing on
  // through. A JMP back sends what it takes to its own target, no
  // further: a break at the head it goes to sends nothing on.
  int32_t farthest = -1;
  for (int32_t pc = from; pc > fromPc; --pc) {
    if (opcodeAt(state, pc) != op::JMP || !plan.sameTarget(pc, target)) continue;
    if (plan.target(pc) < pc && plan.target(pc) != target) continue;
    if (plan.groupOf(pc) < 0 && holdsItsJumps(plan, state, block, fromPc, pc)) return pc;
    if (farthest < 0) farthest = pc;
  }
  if (farthest >= 0) return farthest;
  throw DecodeFailure("the jump ends no block it is in");
}

void unwrapTailDo(BlockContext& block) {
  if (!block.tailDo || block.statements.empty() || !block.statements.back().is<DoStatement>())
    return;
  // The end of the block ends these locals as well: no do block needed.
  std::vector<Statement> body = std::move(block.statements.back().as<DoStatement>().body);
  block.statements.pop_back();
  for (Statement& s : body) block.statements.push_back(std::move(s));
  block.tailDo = false;
}

IfStatement& enclosingIf(BlockContext& block) {
  if (!block.parent || block.parent->statements.empty() ||
      !block.parent->statements.back().is<IfStatement>())
    throw DecodeFailure("a branch ends where no if statement is open");
  return block.parent->statements.back().as<IfStatement>();
}

void popLoopLocals(FunctionFrame& frame, size_t base) {
  if (frame.localCount() < base) throw DecodeFailure("the loop ends locals it did not have");
  frame.localNames.resize(base);
  frame.localDeclaredAt.resize(base);
  if (frame.valueStack.size() > base) frame.valueStack.resize(base);
}

void closeBlock(DecoderState& state) {
  BlockContext& block = *state.currentBlock;
  unwrapTailDo(block);
  std::vector<Statement> body = std::move(block.statements);
  block.statements.clear();
  state.returnToParent();
  BlockContext& parent = *state.currentBlock;
  switch (block.kind) {
    case BlockContext::kThen: {
      IfStatement& s = enclosingIf(block);
      s.branches.back().body = std::move(body);
      if (block.elseEndPc >= 0) {
        s.branches.push_back(IfBranch{});
        state.openChildBlock(BlockContext::kElse, block.elseEndPc);
      }
      break;
    }
    case BlockContext::kElse: {
      IfStatement& s = enclosingIf(block);
      // An else part that is one if reads as elseif.
      if (body.size() == 1 && body[0].is<IfStatement>()) {
        std::vector<IfBranch> inner = std::move(body[0].as<IfStatement>().branches);
        s.branches.pop_back();
        for (IfBranch& b : inner) s.branches.push_back(std::move(b));
      } else {
        s.branches.back().body = std::move(body);
      }
      break;
    }
    case BlockContext::kWhile:
      block.loopStatement->as<WhileStatement>().body = std::move(body);
      parent.appendStatement(std::move(*block.loopStatement));
      break;
    case BlockContext::kRepeat:
      block.loopStatement->as<RepeatStatement>().body = std::move(body);
      parent.appendStatement(std::move(*block.loopStatement));
      break;
    case BlockContext::kNumericFor:
      block.loopStatement->as<NumericForStatement>().body = std::move(body);
      popLoopLocals(state.frame(), block.loopBase);
      parent.appendStatement(std::move(*block.loopStatement));
      break;
    case BlockContext::kGenericFor:
      block.loopStatement->as<GenericForStatement>().body = std::move(body);
      popLoopLocals(state.frame(), block.loopBase);
      parent.appendStatement(std::move(*block.loopStatement));
      break;
    case BlockContext::kFunction:
      break;
  }
}

// True when an instruction in [from, end] may pop locals: a POP, or the
// SETTABLE the compiler joins a POP to.
bool popsBefore(const FunctionPrototype& function, int32_t from, int32_t end) {
  auto last = std::min<size_t>(static_cast<size_t>(std::max(end, 0)), function.code.size() - 1);
  for (auto pc = static_cast<size_t>(from); pc <= last; ++pc)
    if (OP(function.code[pc]) == op::POP || OP(function.code[pc]) == op::SETTABLE) return true;
  return false;
}

}  // namespace

bool isBreak(const DecoderState& state, int32_t pc) {
  if (opcodeAt(state, pc) != op::JMP) return false;
  const BlockContext& block = *state.currentBlock;
  if (block.kind == BlockContext::kWhile && pc == block.endPc) return false;
  if (block.kind == BlockContext::kThen && pc == block.endPc && block.elseEndPc >= 0) return false;
  // The compiler sends a jump to a break on to the loop's exit: a JMP that
  // a jump lands on is a constant test's.
  const JumpPlan& plan = planOf(state);
  if (plan.isConstantTest(pc)) return false;
  return leavesLoop(plan, block, plan.target(pc));
}

uint32_t popsOfBreakAfter(const DecoderState& state, const uint32_t* word,
                          const FunctionPrototype& function) {
  auto next = static_cast<int32_t>(word - function.code.data()) + 1;
  auto after = static_cast<size_t>(next) + 1;
  // That PUSHNIL never runs: a jump that lands on it, or an until test it
  // begins, makes it code of its own.
  if (after >= function.code.size() || !isBreak(state, next) ||
      OP(function.code[after]) != op::PUSHNIL)
    return 0;
  const JumpPlan& plan = planOf(state);
  if (plan.isLandedOn(static_cast<int32_t>(after)) || plan.beginsUntil(static_cast<int32_t>(after)))
    return 0;
  return U(function.code[after]);
}

bool beforeBreak(DecoderState& state, const uint32_t* word, const FunctionPrototype& function,
                 uint32_t count) {
  auto next = static_cast<int32_t>(word - function.code.data()) + 1;
  // The break's own POP: the compiler counts what it popped back in with
  // a PUSHNIL after the jump. A POP just before a break without one ends
  // a block of its own.
  // The locals of the statement after the break may have joined their
  // nils to that PUSHNIL, but where the records say that all its nils are
  // theirs, the POP ended a block and the break pops nothing.
  uint32_t nils = popsOfBreakAfter(state, word, function);
  if (nils == 0) return false;
  // A POP that ends a then or an else part is that part's own: the jump
  // that lands after it keeps the compiler from joining the break's to it.
  const BlockContext& block = *state.currentBlock;
  if ((block.kind == BlockContext::kThen || block.kind == BlockContext::kElse) &&
      block.endPc == next - 1)
    return false;
  FunctionFrame& frame = state.frame();
  size_t declared = frame.localStarts ? frame.localStarts->countStartingAt(next + 2) : 0;
  if (nils < count || nils - count < declared) return false;
  // Nor where the RETURN of the statement after takes those nils as its
  // values, from the level the POP leaves: `do break end return nil, x`
  // after a block whose local the POP ends.
  size_t level = frame.valueStack.size() - std::min<size_t>(count, frame.valueStack.size());
  for (auto pc = static_cast<size_t>(next) + 2; pc < function.code.size(); ++pc) {
    uint32_t w = function.code[pc];
    if (OP(w) == op::RETURN && U(w) == level) return false;
    bool statementCall = (OP(w) == op::CALL || OP(w) == op::TAILCALL) && B(w) == 0;
    if (OP(w) == op::RETURN || OP(w) == op::END || OP(w) == op::POP || OP(w) == op::SETLOCAL ||
        OP(w) == op::SETGLOBAL || OP(w) == op::SETTABLE || statementCall || isJump(OP(w)))
      break;
  }
  // Nor are the nils dead where a block that ends with the POP or with the
  // break declared one of the locals popped: that block's end popped them.
  size_t top = frame.valueStack.size();
  for (size_t slot = top - std::min<size_t>(count, top); slot < top; ++slot)
    if (slot < frame.localDeclaredAt.size() && frame.localDeclaredAt[slot].block &&
        frame.localDeclaredAt[slot].block->endPc <= next)
      return false;
  // Nor where nothing after the break could pop those locals before the
  // block that declared them ends, as its end does: the POP ended a block
  // of their own. `if a then local m = a end do break end x = nil == a`,
  // where the nil that follows the break is the comparison's.
  // Values no statement declared yet are locals of the block they are in.
  // The block that ends first bounds the look.
  int32_t firstEnd = -1;
  for (size_t slot = top - std::min<size_t>(count, top); slot < top; ++slot) {
    const BlockContext* owner =
        slot < frame.localDeclaredAt.size() ? frame.localDeclaredAt[slot].block : &block;
    if (owner && owner->kind != BlockContext::kFunction && (firstEnd < 0 || owner->endPc < firstEnd))
      firstEnd = owner->endPc;
  }
  if (firstEnd >= 0 && !popsBefore(function, next + 2, firstEnd)) return false;
  // Nor where the code after takes one of those nils as an operand, as no
  // one takes a local: `if a then local d = a end do break end if nil < a
  // then end`, where the nil is the comparison's.
  if (planOf(state).takesNilOff(next + 1, count)) return false;
  if (nils == count) {
    frame.skipPc = next + 1;  // that PUSHNIL never runs
  } else {
    frame.deadNilsPc = next + 1;
    frame.deadNils = count;
  }
  return true;
}

void openIf(DecoderState& state, Expression condition, int32_t testPc, int32_t falseTarget) {
  const JumpPlan& plan = planOf(state);
  // The tests are off the stack: what stays on it are locals.
  declareUnnamedLocals(state, state.frame().valueStack.size());
  BlockContext& block = *state.currentBlock;
  // The JMP over an else part tells where that begins, when the compiler
  // sent the test's jump on from there.
  int32_t escape = plan.escapeOf(testPc);
  int32_t elseStart = escape > testPc && escape < block.endPc ? escape + 1
                                                              : effectiveEnd(state, block, testPc, falseTarget);
  int32_t thenEnd = elseStart - 1, elseEnd = -1;
  // A then part that ends in a JMP forward, which is no break, no end of
  // a while loop inside it and no constant test (a jump that lands on it
  // would have been sent on), jumps over an else part.
  if (thenEnd > testPc && opcodeAt(state, thenEnd) == op::JMP && !plan.isConstantTest(thenEnd)) {
    int32_t target = plan.target(thenEnd);
    // (The plan's JMP over the else part may go where a break goes, sent
    // on with it to the head of the loop around.)
    bool breaks = thenEnd != escape && leavesLoop(plan, block, target);
    // (Nor is the last JMP of a `repeat ... until 1` inside the then part.)
    bool loopsInside =
        (target <= thenEnd && target > testPc) || plan.untilTrueHeadEndingAt(thenEnd) > testPc;
    // So may one that would break right after a return that ends the then
    // part, which no break follows in its block, or right after the POP
    // that ends the then part's locals, which a break follows only after a
    // do block: `if x then local y = x f(y) else`. It is one where an else
    // part ends at a JMP that it goes on through and that holds the jumps
    // between. (A break's POP of its loop's locals comes with a PUSHNIL
    // after it, the POP of a multiple assignment after its stores.) Nor is
    // it one where the debug information has a local declared there live
    // past that JMP: `if x then if y then return end break end local z do
    // break end`. (The else part lies in the block.)
    // (The instructions looked at lie in the then part.)
    uint32_t before = thenEnd - 1 > testPc ? opcodeAt(state, thenEnd - 1) : op::END;
    uint32_t beforeThat = thenEnd - 2 > testPc ? opcodeAt(state, thenEnd - 2) : op::END;
    const auto size = static_cast<int32_t>(state.frame().function->code.size());
    bool localsEnd = before == op::POP && beforeThat != op::SETLOCAL && beforeThat != op::SETGLOBAL &&
                     beforeThat != op::SETTABLE && !(thenEnd + 1 < size && opcodeAt(state, thenEnd + 1) == op::PUSHNIL);
    // (No jump inside the then part goes to the else part.)
    bool mayElse = breaks && !loopsInside && (before == op::RETURN || before == op::TAILCALL || localsEnd) &&
                   !plan.jumpsTo(thenEnd + 1, testPc + 1, thenEnd);
    if (mayElse) {
      try {
        int32_t end = effectiveEnd(state, block, thenEnd, target);
        elseEnd = end > thenEnd && end - 1 <= block.endPc && holdsItsJumps(plan, state, block, thenEnd, end) &&
                          !plan.localsOutlive(thenEnd + 1, end)
                      ? end - 1
                      : -1;
      } catch (const DecodeFailure&) {
        elseEnd = -1;
      }
    } else if (!breaks && !loopsInside) {
      elseEnd = effectiveEnd(state, block, thenEnd, target) - 1;
    }
  }
  // An if that is all of an else part reads as elseif (see closeBlock).
  // Where it ends with that part, it joins the if of that part now: a
  // chain of a thousand elseifs then nests no blocks and moves no branch
  // a thousand times.
  if (block.kind == BlockContext::kElse && block.statements.empty() &&
      (elseEnd >= 0 ? elseEnd : thenEnd) == block.endPc) {
    enclosingIf(block).branches.back().condition = std::move(condition);
    state.returnToParent();
  } else {
    IfStatement statement;
    statement.branches.push_back(IfBranch{std::move(condition), {}});
    block.appendStatement(std::move(statement));
  }
  state.openChildBlock(BlockContext::kThen, thenEnd);
  state.currentBlock->elseEndPc = elseEnd;
}

bool openElseOfTrue(DecoderState& state, int32_t jumpPc, int32_t target) {
  declareUnnamedLocals(state, state.frame().valueStack.size());
  BlockContext& block = *state.currentBlock;
  // The then part is empty where the JMP begins an else part, or begins a
  // block after a for loop or a condition that jumps through it:
  // `if 1 then else`. So it is after an and/or value that jumps through it,
  // after a loop before the block that does, and where a jump before the
  // loop it begins does.
  const JumpPlan& plan = planOf(state);
  bool elseBegins = (block.statements.empty() && jumpPc > 0 &&
                     ((block.kind == BlockContext::kElse && opcodeAt(state, jumpPc - 1) == op::JMP &&
                       !plan.isConstantTest(jumpPc)) ||
                      plan.forLoopJumpsThrough(jumpPc) || plan.loopEndJumpsThrough(jumpPc) ||
                      plan.sendsIntoLoop(jumpPc) ||
                      ((block.kind == BlockContext::kThen || block.kind == BlockContext::kWhile) &&
                       plan.conditionJumpsThrough(jumpPc)))) ||
                    plan.valueJumpsThrough(jumpPc);
  if (block.statements.empty() && !elseBegins) return false;
  if (!elseBegins) {
    const Statement& last = block.statements.back();
    bool loop = last.is<WhileStatement>() || last.is<RepeatStatement>() ||
                last.is<NumericForStatement>() || last.is<GenericForStatement>();
    if (!BlockContext::endsBlock(last) && !(loop && plan.loopJumpsThrough(jumpPc)))
      return false;
  }
  int32_t elseStart = effectiveEnd(state, block, jumpPc, target);
  // The else part holds its jumps: else the JMP is the test of `if nil`
  // before the JMP over its else part.
  if (!holdsItsJumps(plan, state, block, jumpPc, elseStart)) return false;
  IfStatement statement;
  statement.branches.push_back(IfBranch{IntegerExpr{1}, {}});
  if (!elseBegins) {
    // The compiler joins a break's POP to a store right before it only
    // where no label lies between: the store was in the then part too.
    // (A break that pops locals is POP, JMP and a PUSHNIL that never runs.)
    std::vector<Statement>& statements = block.statements;
    bool popsLocals = jumpPc >= 3 && opcodeAt(state, jumpPc - 1) == op::PUSHNIL &&
                      opcodeAt(state, jumpPc - 2) == op::JMP;
    uint32_t store = popsLocals ? state.frames.back().function->code[static_cast<size_t>(jumpPc) - 3] : 0;
    bool joined = popsLocals && statements.size() >= 2 && statements.back().is<BreakStatement>() &&
                  OP(store) == op::SETTABLE && B(store) > A(store) &&
                  statements[statements.size() - 2].is<AssignStatement>();
    // Nor does it join the PUSHNIL that counts a break's pops back in to
    // the nils of a return after it but where no label lies between:
    // `if 1 then do break end return nil else end`.
    const FunctionFrame& frame = state.frame();
    auto isBreakBlock = [](const Statement& s) {
      return s.is<BreakStatement>() ||
             (s.is<DoStatement>() && !s.as<DoStatement>().body.empty() && s.as<DoStatement>().body.back().is<BreakStatement>());
    };
    bool nilsJoined = !joined && statements.size() >= 2 && statements.back().is<ReturnStatement>() &&
                      isBreakBlock(statements[statements.size() - 2]) && frame.deadNilsPc > 0 &&
                      frame.deadNilsPc < jumpPc && opcodeAt(state, frame.deadNilsPc - 1) == op::JMP;
    for (int32_t pc = frame.deadNilsPc; nilsJoined && pc < jumpPc - 1; ++pc) nilsJoined = !plan.isEnder(pc);
    auto first = statements.end() - (joined || nilsJoined ? 2 : 1);
    for (auto s = first; s != statements.end(); ++s) statement.branches.back().body.push_back(std::move(*s));
    statements.erase(first, statements.end());
  }
  statement.branches.push_back(IfBranch{});
  block.appendStatement(std::move(statement));
  state.openChildBlock(BlockContext::kElse, elseStart - 1);
  return true;
}

void openLoopsAt(DecoderState& state, int32_t pc) {
  const JumpPlan& plan = planOf(state);
  std::vector<int> loops = plan.loopsAt(pc);
  // A loop begins a statement: what stays on the stack are locals.
  if (!loops.empty()) declareUnnamedLocals(state, state.frame().valueStack.size());
  for (int l : loops) {
    const LoopInfo& loop = plan.loop(l);
    bool isWhile = loop.kind == LoopInfo::kWhile;
    state.openChildBlock(isWhile ? BlockContext::kWhile : BlockContext::kRepeat, loop.last);
    state.currentBlock->loop = l;
    if (isWhile)
      state.currentBlock->loopStatement = std::make_unique<Statement>(WhileStatement{IntegerExpr{1}, {}});
    else
      state.currentBlock->loopStatement = std::make_unique<Statement>(
          RepeatStatement{{}, loop.untilTrue ? Expression(IntegerExpr{1}) : Expression()});
  }
}

void closeBlocksEndingAt(DecoderState& state, int32_t pc) {
  while (state.currentBlock->kind != BlockContext::kFunction && state.currentBlock->endPc <= pc) {
    if (state.frame().pending) finishAssignment(state);  // the block's last statement
    closeBlock(state);
  }
}

void closeOpenBlocks(DecoderState& state, const BlockContext* start) {
  while (state.currentBlock != start && state.currentBlock->kind != BlockContext::kFunction)
    closeBlock(state);
}
