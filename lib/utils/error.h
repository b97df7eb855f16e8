#pragma once

// Errors are values. An empty Error means success; a failed operation returns an Error holding a
// message and, optionally, the cause it wraps. Sentinel errors are single shared instances made
// once with Error::New and recognised anywhere in a wrap chain with Is().

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace corvqxia {

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;

  // A new error, distinct from every other: sentinels are made this way once and shared.
  static Error New(std::string message);

  // "context (cause)": the form of a message that ends in "(%w)".
  static Error Wrap(std::string context, Error cause);

  // "prefix: cause".
  static Error Prefix(std::string prefix, Error cause);

  // An operating-system error with its numeric code (errno on Linux, a Windows status code in the
  // emulated Windows facilities).
  static Error System(int code, std::string message);

  bool ok() const { return impl_ == nullptr; }
  explicit operator bool() const { return impl_ != nullptr; }

  // The full text, causes included; empty for success.
  std::string Message() const;

  // True when this error or any cause in its chain is the very instance `target`.
  bool Is(const Error& target) const;

  // The code of the outermost system error in the chain, if there is one.
  std::optional<int> SystemCode() const;

  friend bool operator==(const Error& a, const Error& b) { return a.impl_ == b.impl_; }

 private:
  struct Impl;
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

  std::shared_ptr<const Impl> impl_;
};

// A value or the error that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  // The error; success when a value is held.
  Error error() const { return ok() ? Error() : std::get<Error>(state_); }

  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace corvqxia

// Formats an error as its message, and success as "<nil>".
template <>
struct fmt::formatter<corvqxia::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const corvqxia::Error& error, FormatContext& ctx) const {
    const std::string text = error.ok() ? std::string("<nil>") : error.Message();
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};

// Returns the error of `expr` (an Error) from the enclosing function when it failed.
#define RETURN_IF_ERROR(expr)                                     \
  do {                                                            \
    if (::corvqxia::Error err_ = (expr); !err_.ok()) return err_; \
  } while (false)

// Evaluates `rexpr` (a Result) once: when it failed, returns its error from the enclosing function
// (which returns an Error or a Result); else moves its value into `lhs`, a declaration such as
// `std::string text` or an existing variable. `lhs` must not hold an unbracketed comma. A
// statement, not an expression: it declares a hidden variable in the enclosing scope.
#define ASSIGN_OR_RETURN(lhs, rexpr) \
  CORVQXIA_ASSIGN_OR_RETURN_(CORVQXIA_CONCAT_(corvqxia_result_, __LINE__), lhs, rexpr)

#define CORVQXIA_ASSIGN_OR_RETURN_(result, lhs, rexpr) \
  auto result = (rexpr);                               \
  if (!result.ok()) return result.error();             \
  lhs = std::move(result).value()
#define CORVQXIA_CONCAT_(a, b) CORVQXIA_CONCAT_INNER_(a, b)
#define CORVQXIA_CONCAT_INNER_(a, b) a##b
