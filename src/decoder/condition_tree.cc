#include "decoder/condition_tree.h"

#include <set>
#include <tuple>
#include <utility>

namespace {

// Tries trees over row[i..j] with the exits t and f. Splits are tried
// from the right, so that a and b and c comes out as (a and b) and c, as
// the compiler reads it. Failed spans are remembered: the search stays
// polynomial however long the row.
class Parser {
 public:
  Parser(const std::vector<ConditionElement>& row, Label fallthrough, bool negations)
      : row_(row), fallthrough_(fallthrough), negations_(negations) {}

  // negatable: row[i..j] may be `not (...)` as a whole. endsNot: row[j]
  // is the last test of a part `not (...)` around.
  bool parse(uint32_t i, uint32_t j, Label t, Label f, ConditionTree& tree,
             bool negatable = true, bool endsNot = false) {
    // Only one NOT joins the jump of a test of a value: no `not (...)`
    // ends where one around it ends, but at a comparison, or at the
    // operand that ends a value, which keeps a NOT of its own for each.
    negatable = negatable && negations_ && i < j && (!endsNot || row_[j].isPlainValue || row_[j].comparison);
    Key key = keyOf(i, j, t, f, negatable, endsNot);
    if (failed_.count(key)) return false;
    if (!exitsFit(i, j, t, f)) {
      failed_.insert(key);
      return false;
    }
    size_t mark = tree.nodes.size();
    if (i == j ? leaf(i, t, f, tree, endsNot) : split(i, j, t, f, tree, endsNot)) return true;
    tree.nodes.resize(mark);
    // The NOT of `not (...)` joins the last test's jump, so the last is
    // no nil's JMP: the compiler makes that of a PUSHNIL and a JMPF only.
    // It may be the test of one nil, whose jump the NOT turned around:
    // `not (nil and nil) and a`.
    if (negatable && (!row_[j].fixedSense || row_[j].testsNil) && parse(i, j, f, t, tree, false, true) &&
        !endsInNotNil(tree, mark, j)) {
      tree.nodes.push_back({ConditionNode::kNot, 0, true, static_cast<uint32_t>(tree.nodes.size() - 1), 0});
      return true;
    }
    tree.nodes.resize(mark);
    failed_.insert(key);
    return false;
  }

 private:
  Label next(uint32_t i) const {
    return i + 1 < row_.size() ? Label{Label::kTest, i + 1} : fallthrough_;
  }

  // In any tree over row[i..j] with the exits t and f, each test jumps to
  // one of them or to a later test of the span; where one does not, no
  // split need be tried. (This keeps the search short on long rows that
  // hold no condition.)
  bool exitsFit(uint32_t i, uint32_t j, Label t, Label f) const {
    for (uint32_t m = i; m <= j; ++m) {
      const ConditionElement& e = row_[m];
      bool inside = e.target.kind == Label::kTest && e.target.test > m && e.target.test <= j;
      if (!e.isPlainValue && !inside && !goesTo(e.target, t) && !goesTo(e.target, f)) return false;
    }
    return true;
  }

  static bool goesTo(Label target, Label exit) {
    return target == exit ||
           (target.kind == Label::kEither && (exit.kind == Label::kTrue || exit.kind == Label::kFalse));
  }

  bool leaf(uint32_t i, Label t, Label f, ConditionTree& tree, bool endsNot) {
    const ConditionElement& e = row_[i];
    if (e.isPlainValue) {
      if (i + 1 != row_.size()) return false;
      tree.nodes.push_back({ConditionNode::kTest, i, true, 0, 0});
      return true;
    }
    Label fall = next(i);
    bool onTrue = goesTo(e.target, t) && fall == f;
    bool onFalse = goesTo(e.target, f) && fall == t;
    // A jump to the next test, or to the exit the last falls through to,
    // where the test falls through as well.
    auto constant = ConditionNode::kNoConstant;
    if (e.target == fall && (fall.kind == Label::kTest || i + 1 == row_.size())) {
      onTrue = fall == t;
      onFalse = fall == f;
      constant = onTrue ? ConditionNode::kOrOne : ConditionNode::kAndNil;
    }
    if (!onTrue && !onFalse) return false;
    // The NOT of `not (... or 1)` follows the 1: it is there in the code.
    if (endsNot && constant != ConditionNode::kNoConstant) return false;
    if (e.fixedSense && onTrue != e.jumpsOnTrue && !(endsNot && e.testsNil)) return false;
    // readsAsWritten: the test is true where its jump says so.
    tree.nodes.push_back({ConditionNode::kTest, i, onTrue, 0, 0, constant});
    return true;
  }

  bool split(uint32_t i, uint32_t j, Label t, Label f, ConditionTree& tree, bool endsNot) {
    for (uint32_t k = j; k-- > i;) {
      Label middle{Label::kTest, k + 1};
      for (ConditionNode::Kind kind : {ConditionNode::kAnd, ConditionNode::kOr}) {
        size_t mark = tree.nodes.size();
        bool isAnd = kind == ConditionNode::kAnd;
        if (!parse(i, k, isAnd ? middle : t, isAnd ? f : middle, tree)) continue;
        auto left = static_cast<uint32_t>(tree.nodes.size() - 1);
        if (!parse(k + 1, j, t, f, tree, true, endsNot)) {
          tree.nodes.resize(mark);
          continue;
        }
        auto right = static_cast<uint32_t>(tree.nodes.size() - 1);
        tree.nodes.push_back({kind, 0, true, left, right});
        return true;
      }
    }
    return false;
  }

  // True when the nodes from mark on read the test of row[j] as `not nil`.
  bool endsInNotNil(const ConditionTree& tree, size_t mark, uint32_t j) const {
    if (!row_[j].testsNil) return false;
    for (size_t n = mark; n < tree.nodes.size(); ++n)
      if (tree.nodes[n].kind == ConditionNode::kTest && tree.nodes[n].test == j)
        return tree.nodes[n].readsAsWritten == row_[j].nilByJmpf;
    return false;
  }

  static uint64_t labelCode(Label l) {
    return l.kind == Label::kTest ? uint64_t{l.test} + 3 : uint64_t{l.kind};
  }
  using Key = std::tuple<uint64_t, uint64_t, uint8_t>;
  static Key keyOf(uint32_t i, uint32_t j, Label t, Label f, bool negatable, bool endsNot) {
    return {uint64_t{i} << 32 | j, labelCode(t) << 32 | labelCode(f),
            static_cast<uint8_t>(negatable << 1 | endsNot)};
  }

  const std::vector<ConditionElement>& row_;
  Label fallthrough_;
  bool negations_;
  std::set<Key> failed_;
};

}  // namespace

std::optional<ConditionTree> parseCondition(const std::vector<ConditionElement>& row,
                                            Label::Kind fallthrough, bool negations) {
  if (row.empty()) return std::nullopt;
  ConditionTree tree;
  Parser parser(row, Label{fallthrough, 0}, negations);
  if (!parser.parse(0, static_cast<uint32_t>(row.size() - 1), Label{Label::kTrue, 0},
                    Label{Label::kFalse, 0}, tree))
    return std::nullopt;
  return tree;
}

std::optional<ConditionTree> negatedTree(const ConditionTree& tree) {
  ConditionTree negated = tree;
  for (ConditionNode& n : negated.nodes) {
    switch (n.kind) {
      case ConditionNode::kNot: return std::nullopt;
      case ConditionNode::kAnd: n.kind = ConditionNode::kOr; break;
      case ConditionNode::kOr: n.kind = ConditionNode::kAnd; break;
      case ConditionNode::kTest:
        n.readsAsWritten = !n.readsAsWritten;
        if (n.constant == ConditionNode::kOrOne) n.constant = ConditionNode::kAndNil;
        else if (n.constant == ConditionNode::kAndNil) n.constant = ConditionNode::kOrOne;
        break;
    }
  }
  return negated;
}

std::vector<Label> jumpExits(const ConditionTree& tree, size_t rowSize) {
  std::vector<Label> exits(rowSize);
  if (tree.nodes.empty()) return exits;
  // The first test of each node's span, where a jump to the node goes.
  std::vector<uint32_t> first(tree.nodes.size());
  for (size_t n = 0; n < tree.nodes.size(); ++n) {
    const ConditionNode& node = tree.nodes[n];
    first[n] = node.kind == ConditionNode::kTest ? node.test : first[node.left];
  }
  // From the root down, each node with its true and false exits.
  struct Visit {
    uint32_t node;
    Label t, f;
  };
  std::vector<Visit> stack{{static_cast<uint32_t>(tree.nodes.size() - 1), {Label::kTrue, 0}, {Label::kFalse, 0}}};
  while (!stack.empty()) {
    Visit v = stack.back();
    stack.pop_back();
    const ConditionNode& node = tree.nodes[v.node];
    Label right{Label::kTest, node.kind == ConditionNode::kTest ? 0 : first[node.right]};
    switch (node.kind) {
      case ConditionNode::kTest:
        if (node.test < rowSize) exits[node.test] = node.readsAsWritten ? v.t : v.f;
        break;
      case ConditionNode::kAnd:
        stack.push_back({node.left, right, v.f});
        stack.push_back({node.right, v.t, v.f});
        break;
      case ConditionNode::kOr:
        stack.push_back({node.left, v.t, right});
        stack.push_back({node.right, v.t, v.f});
        break;
      case ConditionNode::kNot:
        stack.push_back({node.left, v.f, v.t});
        break;
    }
  }
  return exits;
}
