#ifndef UNCHUNK_SYNTAX_BOXED_H
#define UNCHUNK_SYNTAX_BOXED_H

#include <memory>
#include <type_traits>
#include <utility>

// A heap cell with value semantics: copying a Boxed copies what it holds.
// Tree nodes use it where they hold one child of their own, still
// incomplete, type (a call's callee, the table and key of an index).
template <typename T>
class Boxed {
 public:
  Boxed() : cell_(std::make_unique<T>()) {}
  // Anything a T can be made from, so that Boxed<Expression> takes a NameExpr.
  template <typename U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Boxed>)
  Boxed(U&& value) : cell_(std::make_unique<T>(std::forward<U>(value))) {}  // NOLINT: implicit
  Boxed(const Boxed& other) : cell_(std::make_unique<T>(*other.cell_)) {}
  Boxed(Boxed&& other) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) cell_ = std::make_unique<T>(*other.cell_);
    return *this;
  }
  Boxed& operator=(Boxed&& other) noexcept = default;
  ~Boxed() = default;

  T& operator*() { return *cell_; }
  const T& operator*() const { return *cell_; }
  T* operator->() { return cell_.get(); }
  const T* operator->() const { return cell_.get(); }

 private:
  std::unique_ptr<T> cell_;
};

#endif
