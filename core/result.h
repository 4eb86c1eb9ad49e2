// A small expected-style result: either a value or an error, never thrown.
#pragma once

#include <utility>
#include <variant>

namespace hz {

// Wraps an error so that Expected's constructors can tell it apart from a value, even when T and E
// are the same type.
template <class E>
struct Unexpected {
  E error;
};

// Decays the argument, so a reference argument is stored by value. The conversion to E happens
// only when an Expected is built from the result.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  // Available only for default-constructible T. It holds a value-initialized T, so a default-built
  // Expected counts as success.
  Expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  Expected(const T& v) : v_(std::in_place_index<0>, v) {}
  Expected(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  // Accepts anything T can be built from, except Expected itself and T, which the constructors
  // above handle. T is built first and then moved into the variant.
  template <class U>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Expected> &&
           !std::is_same_v<std::decay_t<U>, T>) Expected(U&& v)
      : v_(std::in_place_index<0>, T(std::forward<U>(v))) {}
  // Accepts any Unexpected<G> whose G converts to E. This is how HZ_TRY passes an error up to a
  // function with another, convertible error type.
  template <class G>
  Expected(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Calling value() on a failed result, or error() on a successful one, makes std::get throw
  // std::bad_variant_access.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  // Copies the value when there is one; otherwise it builds T from the fallback.
  template <class U>
  T value_or(U&& other) const& {
    return has_value() ? value() : T(std::forward<U>(other));
  }

 private:
  // Index 0 holds the value and index 1 the error; has_value reads the index.
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // A default-built result is success. err_ then holds a default E, so E must be
  // default-constructible.
  Expected() = default;
  template <class G>
  Expected(Unexpected<G> u) : err_(E(std::move(u.error))), ok_(false) {}

  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const {}
  void operator*() const {}

  E& error() & { return err_; }
  const E& error() const& { return err_; }
  E&& error() && { return std::move(err_); }

 private:
  E err_{};
  bool ok_ = true;
};

}  // namespace hz

// Evaluates an Expected; on failure returns its error from the enclosing
// function (converted to that function's error type), otherwise yields the
// value. Uses a GNU statement expression (g++ and clang).
#define HZ_TRY(expr)                                         \
  ({                                                         \
    auto hz_try_r_ = (expr);                                 \
    if (!hz_try_r_) {                                        \
      return ::hz::unexpected(std::move(hz_try_r_).error()); \
    }                                                        \
    std::move(hz_try_r_).value();                            \
  })

// As HZ_TRY, for results whose error must first pass through a conversion.
#define HZ_TRY_MAP(expr, convert)                                     \
  ({                                                                  \
    auto hz_try_r_ = (expr);                                          \
    if (!hz_try_r_) {                                                 \
      return ::hz::unexpected(convert(std::move(hz_try_r_).error())); \
    }                                                                 \
    std::move(hz_try_r_).value();                                     \
  })
