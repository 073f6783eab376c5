#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "keldrin/shell/router.hpp"

namespace keldrin::shell {

// The name of the script message handler the bridge object posts to.
inline constexpr const char* kIpcHandlerName = "keldrin_ipc";

// Carries page calls of one web view to a router and the answers back. Installs, at
// document start of every page the view loads, the bridge object `window.__KELDRIN__`
// with `invoke(cmd, args)`, and the handler that receives its calls on the main thread,
// in the order the page made them. Each call is tagged with this view's window label
// and the address of the page showing at that moment, which the router admits or
// refuses. Both the view and the router must outlive the bridge.
class IpcBridge {
 public:
  IpcBridge(WebKitWebView* view, std::string window_label, const CommandRouter& router);
  ~IpcBridge();
  IpcBridge(const IpcBridge&) = delete;
  IpcBridge& operator=(const IpcBridge&) = delete;

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);

  WebKitWebView* view_;
  WebKitUserContentManager* manager_;
  std::unique_ptr<WebKitUserScript, void (*)(WebKitUserScript*)> script_;
  std::string window_;
  const CommandRouter& router_;
  gulong handler_id_ = 0;
};

// Hands an event to the page's callbacks registered under these ids (see the bridge
// object's `transformCallback`). Ids the page no longer knows are skipped.
void deliver_event(WebKitWebView* view, std::span<const std::uint64_t> callback_ids,
                   const Json& event);

// Runs the page's quit handlers (the bridge object's `runQuitHandlers`) and calls `answered`
// on the main thread once they have all settled, or once the call failed or was cancelled
// (no bridge, the page gone or replaced). A page that never answers never calls it.
void finish_page(WebKitWebView* view, GCancellable* cancellable, std::function<void()> answered);

}  // namespace keldrin::shell
