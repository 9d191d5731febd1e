#include "decoder/scope.h"

#include <algorithm>
#include <utility>

#include "decoder/decode_error.h"
#include "decoder/instruction.h"
#include "decoder/opcodes.h"

LocalStarts::LocalStarts(const FunctionPrototype& function) : locals_(function.localVars) {
  order_.resize(locals_.size());
  for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
  std::stable_sort(order_.begin(), order_.end(), [this](size_t a, size_t b) {
    return locals_[a].startPc < locals_[b].startPc;
  });
}

std::vector<std::string> LocalStarts::startingAt(int32_t pc) {
  while (next_ < order_.size() && locals_[order_[next_]].startPc < pc) ++next_;
  std::vector<std::string> names;
  for (; next_ < order_.size() && locals_[order_[next_]].startPc == pc; ++next_)
    names.push_back(locals_[order_[next_]].name);
  return names;
}

size_t LocalStarts::countStartingAt(int32_t pc) const {
  size_t i = next_;
  while (i < order_.size() && locals_[order_[i]].startPc < pc) ++i;
  size_t count = 0;
  for (; i < order_.size() && locals_[order_[i]].startPc == pc; ++i) ++count;
  return count;
}

namespace {

// Nils that only pad a list to its names are left out: `local a, b` and
// `a, b = 1` give the code of `local a, b = nil, nil` and `a, b = 1, nil`.
// One nil stays after a call, which would otherwise fill the names itself;
// a list with more values than names has no padding.
void dropPaddingNils(std::vector<Expression>& values, size_t names, size_t keep) {
  if (values.size() > names) return;
  while (values.size() > keep && isNil(values.back())) {
    if (values.size() >= 2 && values[values.size() - 2].is<CallExpr>()) break;
    values.pop_back();
  }
}

void appendDiscarded(FunctionFrame& frame, std::vector<Expression>& values) {
  for (FunctionFrame::Discarded& d : frame.discarded) values.push_back(std::move(d.value));
  // Last in a list with more values than names, a call gives no results;
  // one that gave a result had it cut by an and/or: `1 and f()`.
  if (!frame.discarded.empty() && !frame.discarded.back().isCall && values.back().is<CallExpr>())
    values.back() = oneAnd(std::move(values.back()));
  frame.discarded.clear();
}

}  // namespace

namespace {

// takesDiscarded: the values a list had beyond its names were above these
// locals, so they belong to this statement.
void declare(DecoderState& state, std::vector<std::string> names, bool recorded,
             bool takesDiscarded) {
  FunctionFrame& frame = state.frame();
  size_t first = frame.localCount();
  if (frame.valueStack.size() < first + names.size())
    throw DecodeFailure("local " + names.back() + " begins without a value");
  std::vector<Expression> values;
  for (size_t i = 0; i < names.size(); ++i) {
    StackSlot& s = frame.valueStack[first + i];
    if (!s.holdsExpression()) throw DecodeFailure("local " + names[i] + " begins on a statement");
    if (s.role != StackSlot::kExtraResult) values.push_back(std::move(s.expression()));
    s = StackSlot(Expression(NameExpr{names[i]}));
    frame.localNames.push_back(names[i]);
    frame.localDeclaredAt.push_back({state.currentBlock, state.currentBlock->statements.size()});
  }
  // Without records, a call dropped above the values was no extra value
  // but a statement after them: `local x = 1 f()` gives the code of
  // `local x = 1, f()`, and is what such a chunk more likely said.
  std::vector<FunctionFrame::Discarded> calls;
  if (!recorded && takesDiscarded) {
    for (FunctionFrame::Discarded& d : frame.discarded)
      if (d.isCall) calls.push_back(std::move(d));
    std::erase_if(frame.discarded, [](const FunctionFrame::Discarded& d) { return d.isCall; });
  }
  if (takesDiscarded) appendDiscarded(frame, values);
  dropPaddingNils(values, names.size(), 0);
  state.currentBlock->appendStatement(LocalStatement{std::move(names), std::move(values)});
  for (FunctionFrame::Discarded& d : calls)
    state.currentBlock->appendStatement(CallStatement{std::move(d.value.as<CallExpr>())});
}

}  // namespace

void declareLocals(DecoderState& state, std::vector<std::string> names) {
  declare(state, std::move(names), true, true);
}

std::string unnamedLocal(const FunctionFrame& frame, size_t slot) {
  std::string name = "local" + std::to_string(slot);
  // %name reads the enclosing function's local: one of our own by that
  // name would hide it.
  while (std::find(frame.upvalueNames.begin(), frame.upvalueNames.end(), name) !=
         frame.upvalueNames.end())
    name += "_";
  return name;
}

// Without records nothing tells which locals one statement declared: each
// gets its own (the code is the same), but a call's extra results stay
// with it, since only a call that ends its list fills several names.
void declareUnnamedLocals(DecoderState& state, size_t upTo, bool takesDiscarded) {
  FunctionFrame& frame = state.frame();
  if (upTo > frame.valueStack.size())
    throw DecodeFailure("locals reach past the top of the stack (slot " + std::to_string(upTo) +
                        " of " + std::to_string(frame.valueStack.size()) + ")");
  while (upTo < frame.valueStack.size() && frame.valueStack[upTo].role == StackSlot::kExtraResult)
    ++upTo;
  while (frame.localCount() < upTo) {
    size_t n = frame.localCount();
    std::vector<std::string> names{unnamedLocal(frame, n)};
    while (n + names.size() < upTo &&
           frame.valueStack[n + names.size()].role == StackSlot::kExtraResult)
      names.push_back(unnamedLocal(frame, n + names.size()));
    bool last = n + names.size() >= upTo;
    declare(state, std::move(names), false, last && takesDiscarded);
  }
}

const std::string& localName(DecoderState& state, uint32_t n, bool takesDiscarded) {
  FunctionFrame& frame = state.frame();
  if (n >= frame.localCount()) {
    if (n >= frame.valueStack.size())
      throw DecodeFailure("local " + std::to_string(n) + " is past the top of the stack");
    declareUnnamedLocals(state, size_t{n} + 1, takesDiscarded);
  }
  return frame.localNames[n];
}

bool continuesAssignment(const FunctionFrame& frame, uint32_t word) {
  switch (OP(word)) {
    case op::SETLOCAL: case op::SETGLOBAL: case op::SETTABLE:
      return true;
    case op::POP: {
      size_t n = U(word);
      if (n > frame.valueStack.size()) return false;
      for (size_t i = frame.valueStack.size() - n; i < frame.valueStack.size(); ++i)
        if (frame.valueStack[i].role != StackSlot::kSpentTarget) return false;
      return true;
    }
    default:
      return false;
  }
}

bool valuesOfAListGoOn(const uint32_t* word, const FunctionPrototype& function) {
  if (!function.lineInfo.empty()) return true;
  const uint32_t* end = function.code.data() + function.code.size();
  for (const uint32_t* next = word + 1; next < end; ++next) {
    uint32_t opcode = OP(*next);
    if (opcode == op::POP) continue;
    return opcode == op::SETLOCAL || opcode == op::SETGLOBAL || opcode == op::SETTABLE;
  }
  return false;
}

void finishAssignment(DecoderState& state) {
  FunctionFrame& frame = state.frame();
  PendingAssignment assignment = std::move(*frame.pending);
  frame.pending.reset();
  size_t base = frame.valueStack.size();
  while (base > frame.localCount() && frame.valueStack[base - 1].role == StackSlot::kSpentTarget)
    --base;
  declareUnnamedLocals(state, base, false);
  std::reverse(assignment.targets.begin(), assignment.targets.end());
  std::reverse(assignment.values.begin(), assignment.values.end());
  appendDiscarded(frame, assignment.values);
  if (assignment.values.empty()) throw DecodeFailure("the assignment has no value");
  dropPaddingNils(assignment.values, assignment.targets.size(), 1);
  state.currentBlock->appendStatement(
      AssignStatement{std::move(assignment.targets), std::move(assignment.values)});
}

void endLocalScopes(DecoderState& state, size_t count) {
  FunctionFrame& frame = state.frame();
  if (frame.pending) finishAssignment(state);
  if (count > frame.localCount()) throw DecodeFailure("the block ends more locals than it has");
  size_t firstLocal = frame.localCount() - count;
  FunctionFrame::Declaration declaration = frame.localDeclaredAt[firstLocal];
  size_t from = declaration.index;
  std::vector<Statement>& declared = state.currentBlock->statements;
  bool here = declaration.block == state.currentBlock && from < declared.size();
  if (here && firstLocal > 0 && frame.localDeclaredAt[firstLocal - 1] == declaration &&
      declared[from].is<LocalStatement>()) {
    // The compiler merged `local a` and the `local b` of a block after it
    // into one PUSHNIL: the block begins between the two names.
    LocalStatement& both = declared[from].as<LocalStatement>();
    size_t kept = 0;
    while (kept < firstLocal && frame.localDeclaredAt[firstLocal - 1 - kept] == declaration) ++kept;
    if (kept >= both.names.size()) throw DecodeFailure("the block ends locals it did not declare");
    LocalStatement inner;
    inner.names.assign(both.names.begin() + static_cast<long>(kept), both.names.end());
    both.names.resize(kept);
    if (both.values.size() > kept) {
      inner.values.assign(std::make_move_iterator(both.values.begin() + static_cast<long>(kept)),
                          std::make_move_iterator(both.values.end()));
      both.values.resize(kept);
    }
    declared.insert(declared.begin() + static_cast<long>(from) + 1, std::move(inner));
    ++from;
  }
  frame.localNames.resize(firstLocal);
  frame.localDeclaredAt.resize(firstLocal);
  frame.valueStack.resize(firstLocal);

  std::vector<Statement>& statements = state.currentBlock->statements;
  if (!here) return;  // declared in another block: nothing to close here
  DoStatement block;
  block.body.assign(std::make_move_iterator(statements.begin() + static_cast<long>(from)),
                    std::make_move_iterator(statements.end()));
  statements.resize(from);
  state.currentBlock->appendStatement(std::move(block));
  state.currentBlock->tailDo = true;
}
