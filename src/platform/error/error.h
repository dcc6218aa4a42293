// The project's one error idiom: operations return an Error (empty on success)
// or a Result<T> holding either a value or an Error. Nothing is thrown across a
// subsystem boundary.
//
// An Error is a shared, immutable object: copying it keeps its identity, so the
// shared errors (ErrNotFound, ErrConflict) and any other sentinel are compared
// by identity with Is(), never by their text. An Error may wrap a cause; Is()
// looks through the whole chain.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::platform::error {

class Error {
 public:
  // The empty error: success.
  Error() = default;

  // A new error with its own identity and the given text.
  static Error New(std::string text);
  // A new error whose text is `text`; Is() also matches `cause` and its chain.
  // The text usually embeds the cause's text ("pkcs12: " + cause.Text()).
  static Error Wrap(std::string text, const Error& cause);

  explicit operator bool() const { return impl_ != nullptr; }
  // The error's text; empty for success.
  const std::string& Text() const;
  // The wrapped cause, or the empty error.
  Error Cause() const;
  // True when this error or one it wraps is `target` (same identity).
  bool Is(const Error& target) const;

 private:
  struct Impl;
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// A value or an error. Holds exactly one of them.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // Only valid when ok().
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

  // The error; the empty error when ok().
  const Error& error() const { return error_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace orvane::platform::error
