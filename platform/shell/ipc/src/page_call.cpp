/*
 * Settles page calls and reads their string arguments. A Responder holds one sink, and taking that
 * sink out is what sends the answer, so a call is answered at most once. Destroying or overwriting
 * a Responder that still holds its sink rejects the pending call.
 */
#include "keldrin/shell/page_call.hpp"

namespace keldrin::shell {
namespace {

// Names the JSON type found, the way the argument reader's callers have always seen it.
std::string invalid_type(const Json& v) {
  std::string found;
  switch (v.type()) {
    case Json::value_t::null:
      found = "null";
      break;
    case Json::value_t::boolean:
      found = std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      found = "integer `" + v.dump() + "`";
      break;
    case Json::value_t::number_float:
      found = "floating point `" + v.dump() + "`";
      break;
    case Json::value_t::array:
      found = "sequence";
      break;
    case Json::value_t::object:
      found = "map";
      break;
    case Json::value_t::binary:
      found = "byte array";
      break;
    case Json::value_t::string:
    case Json::value_t::discarded:
      found = "unexpected value";
      break;
  }
  return "invalid type: " + found + ", expected a string";
}

}  // namespace

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) answer(Answer::rejected("the call was replaced before it was answered"));
    // The exchange empties the other responder, so its destructor sends no rejection for the call
    // this one now holds.
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) answer(Answer::rejected("the command ended without an answer"));
}

void Responder::answer(Answer a) {
  if (!sink_) return;
  // The sink is emptied before it runs, so a second answer, even from inside the sink, returns at
  // the check above.
  auto sink = std::exchange(sink_, nullptr);
  sink(std::move(a));
}

Result<std::string> read_string_arg(const PageCall& call, std::string_view name) {
  const std::string prefix =
      "invalid args `" + std::string(name) + "` for command `" + call.command + "`: ";
  if (std::holds_alternative<Bytes>(call.payload)) {
    return keldrin::make_error(prefix + "command " + call.command + " expected a value for key " +
                               std::string(name) + " but the IPC call used a bytes payload");
  }
  const auto& args = std::get<Json>(call.payload);
  // An array, null or scalar payload has no keys to search and gets the same missing-key error as
  // an object without the key.
  const auto it = args.is_object() ? args.find(name) : args.end();
  if (!args.is_object() || it == args.end()) {
    return keldrin::make_error(prefix + "command " + call.command + " missing required key " +
                               std::string(name));
  }
  // With 5 under the key, the prefix is followed by: invalid type: integer `5`, expected a string.
  if (!it->is_string()) return keldrin::make_error(prefix + invalid_type(*it));
  return it->get<std::string>();
}

}  // namespace keldrin::shell
