#pragma once

#include <string>
#include <utility>
#include <variant>

namespace keldrin {

// Errors as values: either a T or a human-readable error text.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  static Result failure(std::string message) { return Result(Error{std::move(message)}); }

  bool ok() const { return state_.index() == 0; }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const std::string& error() const { return std::get<1>(state_).message; }

 private:
  struct Error {
    std::string message;
  };
  explicit Result(Error e) : state_(std::in_place_index<1>, std::move(e)) {}
  std::variant<T, Error> state_;
};

struct Unit {};

}  // namespace keldrin
