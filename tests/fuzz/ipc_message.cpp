// A message as any script in a page can post it to the shell: read, routed to a command that
// reads its arguments and echoes them (as the event plugin's emit does), and answered. The
// call must be answered exactly once, and the answer must be JSON the bridge can read.
#include "keldrin/shell/ipc_message.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "keldrin/shell/router.hpp"

namespace {

using namespace keldrin::shell;

const CommandRouter& router() {
  static const CommandRouter r = [] {
    CommandRouter made;
    made.set_command_handler([](PageCall& call) {
      auto key = read_string_arg(call, "key");
      if (!key.ok()) {
        call.responder.reject(key.error());
      } else if (const auto* args = std::get_if<Json>(&call.payload)) {
        call.responder.resolve(Json{{"key", key.value()}, {"args", *args}});
      } else {
        call.responder.resolve(std::get<Bytes>(call.payload).size());
      }
      return true;
    });
    made.add_plugin_command("plugin:event|emit", [](PageCall& call) {
      const auto* args = std::get_if<Json>(&call.payload);
      // The checked accessor that throws on a wrong type: the router's boundary answers it.
      call.responder.resolve(args != nullptr ? args->at("payload") : Json());
    });
    made.set_plugin_admission([](const PageCall&) { return true; });
    return made;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int answers = 0;
  std::string answer;
  {
    Responder responder([&](Answer a) {
      ++answers;
      answer = encode_answer(a);
    });
    auto request = parse_request(text);
    if (!request.ok()) {
      responder.reject(request.error());
    } else {
      router().route(PageCall{"main", "keldrin://localhost/", std::move(request.value().command),
                              std::move(request.value().payload), std::move(responder)});
    }
  }
  if (answers != 1) __builtin_trap();
  const auto parsed = Json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || parsed.size() != 1) __builtin_trap();
  return 0;
}
