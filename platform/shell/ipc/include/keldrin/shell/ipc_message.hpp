#pragma once

#include <string>
#include <string_view>

#include "keldrin/shell/page_call.hpp"

namespace keldrin::shell {

// The wire form between the bridge script and the shell. The page sends one JSON text:
// {"cmd": name, "args": value} or {"cmd": name, "bytes": [0..255, ...]}; the shell
// answers with {"ok": value} or {"err": text}.
struct IpcRequest {
  std::string command;
  Payload payload;
};

Result<IpcRequest> parse_request(std::string_view text);
std::string encode_answer(const Answer& answer);

}  // namespace keldrin::shell
