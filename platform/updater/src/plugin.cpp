#include "keldrin/updater/plugin.hpp"

namespace keldrin::updater {

// Registered so that start-up has its final shape; its commands come with the updater.
shell::Plugin plugin() {
  shell::Plugin p;
  p.name = "updater";
  p.initialize = [](shell::AppHandle&, const nlohmann::json& settings) -> Status {
    if (!settings.is_object() || !settings.contains("endpoints") || !settings.contains("pubkey")) {
      return make_error("missing endpoints or pubkey in the updater settings");
    }
    return ok_status();
  };
  return p;
}

}  // namespace keldrin::updater
