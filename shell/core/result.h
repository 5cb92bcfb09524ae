// How the shell's units report failure: a value or an error, never a bool with an out-parameter,
// a flag in a struct or an exception. Three layers, one style each:
//   - units (parsers, the HTTP engine, the updater's steps, file work) return Result<T>;
//   - command handlers answer the page through Reply or throw ipc::CommandError;
//   - start-up (service init, the shell's construction) throws and ends in startup's fatal().
// A plain lookup that either finds something or not ("no such cookie") stays std::optional:
// that is an answer, not a failure.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace velmora {

// The failure of a unit: the text a caller shows or passes on, and the unit's own kind of
// failure where a caller acts on it (an enum of that unit; 0 where it has none).
struct Error {
  std::string message;
  int kind = 0;
};

inline Error fail(std::string message, int kind = 0) { return Error{std::move(message), kind}; }

template <class E>
requires std::is_enum_v<E> Error fail(E kind, std::string message) {
  return Error{std::move(message), static_cast<int>(kind)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const Error& error() const { return std::get<1>(v_); }
  template <class E>
  E kind() const {
    return static_cast<E>(error().kind);
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }
  template <class E>
  E kind() const {
    return static_cast<E>(error_.kind);
  }

 private:
  Error error_;
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace velmora
