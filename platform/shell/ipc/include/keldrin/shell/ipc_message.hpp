#pragma once

#include <cstddef>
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

// Any script in the page can post a message, and a message is read on the main thread,
// where every later copy or dump of its value recurses once per level. So a message is
// measured and its nesting counted before a value is built from it. The program's own calls
// are a few kilobytes and a few levels deep.
inline constexpr std::size_t kMaxIpcMessageBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxIpcMessageDepth = 64;

Result<IpcRequest> parse_request(std::string_view text);
std::string encode_answer(const Answer& answer);

}  // namespace keldrin::shell
