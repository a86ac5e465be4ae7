// A value or the reason there is none, in the manner of std::expected
// (which this compiler's library does not have yet). Below the handlers,
// failures travel as values; only the handler's guard sees exceptions.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace dos {

struct Error {
  std::string text;  // the report, as the user reads it
  int err = 0;       // errno where there was one
};

template <class T>
class Result {
public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { return std::get<1>(v_); }

private:
  std::variant<T, Error> v_;
};

// For steps that give nothing back but may fail.
template <>
class Result<void> {
public:
  Result() = default;
  Result(Error e) : e_(std::move(e)), failed_(true) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  const Error& error() const& { return e_; }

private:
  Error e_;
  bool failed_ = false;
};

inline Error fail(std::string text, int err = 0) { return Error{std::move(text), err}; }

}  // namespace dos
