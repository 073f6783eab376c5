#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "keldrin/base/result.hpp"

namespace keldrin::shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;
// What a page call carries: a JSON value (normally an object of named arguments) or raw
// bytes.
using Payload = std::variant<Json, Bytes>;

// The answer of one page call: a JSON value, or an error text the page's call rejects
// with.
struct Answer {
  bool ok = true;
  Json value;
  std::string error;

  static Answer resolved(Json v) { return {true, std::move(v), {}}; }
  static Answer rejected(std::string text) { return {false, nullptr, std::move(text)}; }
};

// Answers one page call exactly once. Later answers are ignored; a responder dropped
// without an answer rejects the call, so the page's promise never hangs.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(Json value) { answer(Answer::resolved(std::move(value))); }
  void reject(std::string text) { answer(Answer::rejected(std::move(text))); }
  void answer(Answer a);
  [[nodiscard]] bool answered() const { return !sink_; }

 private:
  Sink sink_;
};

// One call from a page: which window sent it, from which page address, the command's
// name, its payload and the way to answer it.
struct PageCall {
  std::string window;
  std::string url;
  std::string command;
  Payload payload;
  Responder responder;
};

// Reads the string argument `name` of a call. On failure the text says which argument
// of which command was wrong and why, in the words the page expects.
Result<std::string> read_string_arg(const PageCall& call, std::string_view name);

}  // namespace keldrin::shell
