#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "keldrin/shell/page_call.hpp"

namespace keldrin::shell {

// Where a page came from, compared exactly: a different port (or any port at all) is a
// different origin.
struct Origin {
  std::string scheme;
  std::string host;
  int port = -1;  // -1: none given

  friend bool operator==(const Origin&, const Origin&) = default;
};

// The origin of a page address; an unparsable address yields an empty origin, which
// matches nothing.
Origin origin_of(std::string_view url);

// The one origin and window whose pages may call the shell.
inline const Origin kAppOrigin{"keldrin", "localhost", -1};
inline constexpr std::string_view kMainWindow = "main";
// Commands of a plugin are named "plugin:<plugin>|<command>".
inline constexpr std::string_view kPluginPrefix = "plugin:";

std::string not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);

// Routes page calls to the shell's plugin commands and to the program's command
// handler. Every call is answered exactly once, synchronously unless a command keeps
// the responder to answer later.
class CommandRouter {
 public:
  // The program's handler: returns false, without answering, for a name it does not
  // know.
  using CommandHandler = std::function<bool(PageCall&)>;
  using PluginCommand = std::function<void(PageCall&)>;
  // Whether an admitted page may call this plugin command (the grant table).
  using PluginAdmission = std::function<bool(const PageCall&)>;

  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }
  void add_plugin_command(std::string name, PluginCommand command);
  // Until one is set, no plugin command is admitted.
  void set_plugin_admission(PluginAdmission admission) { admission_ = std::move(admission); }

  // Admits the call only from the app's origin in the main window, then checks plugin
  // commands against the admission, then runs the command or answers "not found". A
  // command that throws is answered "Command <name> failed: <what>", and the failure is
  // logged with the command's name and window.
  void route(PageCall call) const;

 private:
  void admit_and_run(PageCall& call) const;

  CommandHandler handler_;
  PluginAdmission admission_;
  std::map<std::string, PluginCommand, std::less<>> plugins_;
};

}  // namespace keldrin::shell
