/*
 * Builds the plugin through which a page subscribes to events and sends them. Each command checks
 * its arguments first and rejects the call at the first bad one, so the AppHandle is reached only
 * with a valid event name and, where one is needed, a valid id or label. Subscribing also ties the
 * page's listeners to its web view, which drops them when a new page is committed.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "plugins.hpp"

namespace keldrin::shell::detail {

// The ranges are spelled out so that the locale plays no part: a space, a dot or any byte of a
// non-ASCII letter fails, and so does an empty name.
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

namespace {

std::string invalid(std::string_view key, const PageCall& call, std::string_view why) {
  return invalid_arg(key, call.command, why);
}

Result<std::string> event_name(const PageCall& call) {
  auto name = read_string_arg(call, "event");
  if (!name.ok()) return name;
  if (!valid_event_name(name.value())) {
    return make_error(invalid("event", call,
                              "Event name must include only alphanumeric characters, `-`, `/`, "
                              "`:` and `_`."));
  }
  return name;
}

Result<std::uint64_t> id_arg(const PageCall& call, const char* key) {
  const Json& args = args_of(call);
  if (!args.contains(key)) {
    return make_error(
        invalid(key, call, "command " + call.command + " missing required key " + key));
  }
  const Json& v = args[key];
  // A non-negative integer may be stored as signed or unsigned, so both forms are accepted; -1,
  // 1.5 and "1" are refused, which keeps the conversion below from wrapping.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    return make_error(invalid(key, call, "expected a non-negative integer"));
  }
  return v.get<std::uint64_t>();
}

// A page's subscriptions die with the page: when its window commits a new page, the
// callbacks they name no longer exist (and the next page numbers its own from 1 again).
void watch_navigation(AppHandle& app, const std::string& label) {
  static constexpr const char* kKey = "keldrin-watched-for-events";
  auto window = app.get_window(label);
  WebKitWebView* view = window ? window->native_web_view() : nullptr;
  // The mark on the view keeps a second "listen" from connecting another handler. It stays across
  // page loads, as the handler does.
  if (view == nullptr || g_object_get_data(G_OBJECT(view), kKey) != nullptr) return;
  g_object_set_data(G_OBJECT(view), kKey, GINT_TO_POINTER(1));
  // The handler outlives this call, so it keeps its own copies rather than references to the
  // arguments.
  struct Watch {
    AppHandle app;
    std::string label;
  };
  g_signal_connect_data(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
        // The signal fires at several stages of a load. Before the commit the old page is still
        // there and needs its listeners.
        if (e != WEBKIT_LOAD_COMMITTED) return;
        auto* watch = static_cast<Watch*>(data);
        watch->app.forget_listeners(watch->label);
      }),
      new Watch{app, label},  // freed with the connection, that is with the web view
      +[](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags{});
}

}  // namespace

Plugin event_plugin() {
  Plugin plugin;
  plugin.name = "event";
  plugin.commands.emplace_back("listen", [](AppHandle& app, PageCall& call) {
    auto name = event_name(call);
    if (!name.ok()) return call.responder.reject(name.error());
    auto handler = id_arg(call, "handler");
    if (!handler.ok()) return call.responder.reject(handler.error());
    // Connected before the subscription is added, and only after both arguments have passed, so a
    // rejected call leaves no handler behind.
    watch_navigation(app, call.window);
    call.responder.resolve(app.listen(call.window, name.value(), handler.value()));
  });
  plugin.commands.emplace_back("unlisten", [](AppHandle& app, PageCall& call) {
    auto name = event_name(call);
    if (!name.ok()) return call.responder.reject(name.error());
    auto id = id_arg(call, "eventId");
    if (!id.ok()) return call.responder.reject(id.error());
    app.unlisten(name.value(), id.value());
    call.responder.resolve(nullptr);
  });
  plugin.commands.emplace_back("emit", [](AppHandle& app, PageCall& call) {
    auto name = event_name(call);
    if (!name.ok()) return call.responder.reject(name.error());
    // An event sent without a payload carries null.
    auto r = app.emit(name.value(), args_of(call).value("payload", Json()));
    if (!r.ok()) return call.responder.reject(r.error());
    call.responder.resolve(nullptr);
  });
  plugin.commands.emplace_back("emit_to", [](AppHandle& app, PageCall& call) {
    auto name = event_name(call);
    if (!name.ok()) return call.responder.reject(name.error());
    // The target is a window label, or an object that carries one.
    const Json& args = args_of(call);
    // A missing target becomes null, which fails both tests below and is rejected like a number or
    // an object without a string label.
    const Json target = args.value("target", Json());
    std::string label;
    if (target.is_string()) {
      label = target.get<std::string>();
    } else if (target.is_object() && target.contains("label") && target["label"].is_string()) {
      label = target["label"].get<std::string>();
    } else {
      return call.responder.reject(invalid("target", call, "expected a window label"));
    }
    auto r = app.emit_to(label, name.value(), args.value("payload", Json()));
    if (!r.ok()) return call.responder.reject(r.error());
    call.responder.resolve(nullptr);
  });
  return plugin;
}

}  // namespace keldrin::shell::detail
