/*
 * Lets a page end or restart the program through the commands `exit` and `restart`.
 */
#include "keldrin/shell/app.hpp"

namespace keldrin::shell {

Plugin process_plugin() {
  Plugin plugin;
  plugin.name = "process";
  plugin.commands.emplace_back("exit", [](AppHandle& app, PageCall& call) {
    const auto* args = std::get_if<Json>(&call.payload);
    // Stays 0 when the payload is not an object or has no `code`.
    int code = 0;
    if (args != nullptr && args->is_object() && args->contains("code")) {
      if (!(*args)["code"].is_number_integer()) {
        call.responder.reject("invalid args `code` for command `exit`: expected an integer");
        return;
      }
      code = (*args)["code"].get<int>();
    }
    // The page is answered first, since ending the program comes next.
    call.responder.resolve(nullptr);
    app.exit(code);
  });
  plugin.commands.emplace_back("restart", [](AppHandle& app, PageCall& call) {
    call.responder.resolve(nullptr);
    app.restart();
  });
  return plugin;
}

}  // namespace keldrin::shell
