// Errors as values: a Result holds either a value or an error. The error is a
// human-readable text unless a part needs to act on kinds of failure (the credential
// store's ErrorKind, for one), in which case it names its own error type.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace keldrin {

struct Error {
  std::string message;
};

inline Error make_error(std::string message) {
  return Error{std::move(message)};
}

template <typename T, typename E = Error>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT
  static Result failure(E error) { return Result(std::move(error)); }
  static Result failure(std::string message) requires std::is_same_v<E, Error> {
    return Result(Error{std::move(message)});
  }

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  // The error text for plain errors; the error itself for a part's own error type.
  const auto& error() const {
    if constexpr (std::is_same_v<E, Error>) {
      return std::get<1>(state_).message;
    } else {
      return std::get<1>(state_);
    }
  }

 private:
  std::variant<T, E> state_;
};

// A Result that carries no value on success.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() {
  return Unit{};
}

}  // namespace keldrin
