// Table constructors: CREATETABLE starts one, SETLIST adds list items in
// groups, SETMAP adds keyed fields in groups; either part may come first.

#include <algorithm>

#include "decoder/decode_error.h"
#include "decoder/handlers/handlers.h"
#include "decoder/instruction.h"

namespace {

// The constructor under the values an instruction took.
Expression& tableUnder(FunctionFrame& frame) {
  StackSlot& slot = frame.top();
  if (slot.holdsExpression() && slot.role == StackSlot::kValue &&
      (slot.expression().is<ListTableExpr>() || slot.expression().is<KeyedTableExpr>()))
    return slot.expression();
  throw DecodeFailure("no table constructor lies under its values");
}

}  // namespace

void createTable(DecoderState& state, const uint32_t* word, const FunctionPrototype& function) {
  ListTableExpr table;
  // U counts the items and fields to come. Each takes an instruction at
  // least, which bounds what a damaged chunk can make us reserve; past a
  // million the list grows as it fills.
  auto rest = static_cast<size_t>(function.code.data() + function.code.size() - word);
  table.items.reserve(std::min<size_t>({U(*word), rest, size_t{1} << 20}));
  state.frame().push(std::move(table));
}

void setList(DecoderState& state, const uint32_t* word, const FunctionPrototype&) {
  FunctionFrame& frame = state.frame();
  size_t n = B(*word);
  if (n >= frame.valueStack.size()) throw DecodeFailure("no table constructor lies under its values");
  // The table lies under its items: move them in without a detour.
  StackSlot& slot = frame.valueStack[frame.valueStack.size() - n - 1];
  if (!slot.holdsExpression() || slot.role != StackSlot::kValue ||
      !(slot.expression().is<ListTableExpr>() || slot.expression().is<KeyedTableExpr>()))
    throw DecodeFailure("no table constructor lies under its values");
  Expression& table = slot.expression();
  std::vector<Expression>* list = nullptr;
  if (table.is<ListTableExpr>()) {
    list = &table.as<ListTableExpr>().items;
  } else {
    KeyedTableExpr& keyed = table.as<KeyedTableExpr>();
    if (keyed.items.empty()) keyed.pairsFirst = true;
    list = &keyed.items;
  }
  frame.appendTopValues(n, *list);
}

void setMap(DecoderState& state, const uint32_t* word, const FunctionPrototype&) {
  FunctionFrame& frame = state.frame();
  // Keys and values alternate on the stack, the first key deepest.
  std::vector<Expression> flat = frame.takeValues(2 * size_t{U(*word)});
  Expression& table = tableUnder(frame);
  if (table.is<ListTableExpr>()) {
    std::vector<Expression> items = std::move(table.as<ListTableExpr>().items);
    bool pairsFirst = items.empty();
    table = KeyedTableExpr{{}, std::move(items), pairsFirst};
  }
  std::vector<KeyValuePair>& target = table.as<KeyedTableExpr>().pairs;
  for (size_t i = 0; i < flat.size(); i += 2)
    target.push_back(KeyValuePair{std::move(flat[i]), std::move(flat[i + 1])});
}
