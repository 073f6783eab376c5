/*
 * Decides whether a page call may run and which command receives it. Only the main window at the
 * app's own origin gets past the first check. Names with the plugin prefix then need admission and
 * an entry in the plugin table, while other names go to the single command handler. Refusals and
 * exceptions both end as a rejection through the call's responder.
 */
#include "keldrin/shell/router.hpp"

#include <glib.h>

#include <exception>
#include <memory>

namespace keldrin::shell {

Origin origin_of(std::string_view url) {
  const std::string text(url);
  GUri* raw = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!raw) return {};
  const std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(raw, &g_uri_unref);
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  // GLib gives -1 for a URL that names no port, and that value takes part in the origin
  // comparison.
  return {scheme ? scheme : "", host ? host : "", g_uri_get_port(uri.get())};
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

void CommandRouter::add_plugin_command(std::string name, PluginCommand command) {
  // A name added twice keeps the later command.
  plugins_.insert_or_assign(std::move(name), std::move(command));
}

namespace {

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

void CommandRouter::route(PageCall call) const {
  // One boundary for every command: whatever a command throws ends that call with an error
  // and a line in the log, never the main thread the page's messages arrive on.
  try {
    // Passed by reference, so the catch below can still read the command name and reject the call.
    admit_and_run(call);
  } catch (...) {
    const auto text = failure_text(std::current_exception());
    g_warning("command %s from window %s failed: %s", call.command.c_str(), call.window.c_str(),
              text.c_str());
    call.responder.reject("Command " + call.command + " failed: " + text);
  }
}

void CommandRouter::admit_and_run(PageCall& call) const {
  if (call.window != kMainWindow || origin_of(call.url) != kAppOrigin) {
    call.responder.reject(not_allowed_text(call.command));
    return;
  }
  if (call.command.starts_with(kPluginPrefix)) {
    // Asked before the lookup, so a refused name gets the same text whether or not such a command
    // exists. With no admission function set, plugin commands are refused.
    if (!admission_ || !admission_(call)) {
      call.responder.reject(not_allowed_text(call.command));
      return;
    }
    const auto it = plugins_.find(call.command);
    if (it == plugins_.end()) {
      call.responder.reject(not_found_text(call.command));
      return;
    }
    it->second(call);
    return;
  }
  if (!handler_ || !handler_(call)) call.responder.reject(not_found_text(call.command));
}

}  // namespace keldrin::shell
