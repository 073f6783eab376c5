#include "keldrin/shell/ipc_message.hpp"

namespace keldrin::shell {

Result<IpcRequest> parse_request(std::string_view text) {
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
      if (!b.is_number_unsigned() || b.get<unsigned>() > 255) {
        return make_error("the IPC message's bytes are not all octets");
      }
      data.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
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
