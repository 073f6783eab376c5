#include "keldrin/shell/ipc_message.hpp"

#include <cstdint>

namespace keldrin::shell {
namespace {

// Walks the text with the library's event reader, which keeps its own stack instead of
// recursing, and stops at the first array or object deeper than the limit. Nothing is built.
class NestingCheck final : public nlohmann::json_sax<Json> {
 public:
  bool too_deep = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool key(string_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool enter() {
    too_deep = ++depth_ > kMaxIpcMessageDepth;
    return !too_deep;
  }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

// Octets as the bridge sends them: integers 0 to 255. A larger integer is not cut down to
// its low bits, and a fraction is not an octet.
bool is_octet(const Json& value) {
  return value.is_number_unsigned() && value.get<std::uint64_t>() <= 255;
}

}  // namespace

Result<IpcRequest> parse_request(std::string_view text) {
  if (text.size() > kMaxIpcMessageBytes) {
    return make_error("the IPC message is larger than " + std::to_string(kMaxIpcMessageBytes) +
                      " bytes");
  }
  NestingCheck nesting;
  if (!Json::sax_parse(text, &nesting, Json::input_format_t::json, true)) {
    if (nesting.too_deep) {
      return make_error("the IPC message is nested deeper than " +
                        std::to_string(kMaxIpcMessageDepth) + " levels");
    }
    return make_error("the IPC message is not valid JSON");
  }
  const auto message = Json::parse(text, nullptr, false);
  if (message.is_discarded()) return make_error("the IPC message is not valid JSON");
  if (!message.is_object()) return make_error("the IPC message is not a JSON object");
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return make_error("the IPC message names no command");
  }
  IpcRequest request{cmd->get<std::string>(), Json::object()};
  if (const auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_array()) return make_error("the IPC message's bytes are not a list");
    Bytes data;
    data.reserve(bytes->size());
    for (const auto& b : *bytes) {
      if (!is_octet(b)) return make_error("the IPC message's bytes are not all octets");
      data.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    request.payload = std::move(data);
  } else if (const auto args = message.find("args"); args != message.end()) {
    request.payload = *args;
  }
  return request;
}

std::string encode_answer(const Answer& answer) {
  // Lone surrogates or bad bytes in a text must not make the answer itself fail.
  const auto replace = Json::error_handler_t::replace;
  if (answer.ok) return Json{{"ok", answer.value}}.dump(-1, ' ', false, replace);
  return Json{{"err", answer.error}}.dump(-1, ' ', false, replace);
}

}  // namespace keldrin::shell
