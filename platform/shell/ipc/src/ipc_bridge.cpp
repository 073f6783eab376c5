/*
 * Connects the scripts of a web view's page with the command router, in both directions. A message
 * from the page is parsed in on_message, routed as a PageCall, and its answer travels back as JSON
 * text through the reply object of that same message. In the other direction, deliver_event and
 * finish_page run script in the page against the bridge object that the constructor's user script
 * installs. They need only the view, not an IpcBridge.
 */
#include "keldrin/shell/ipc_bridge.hpp"

#include <keldrin/shell/bridge_script.hpp>
#include <memory>
#include <string>

#include "keldrin/shell/ipc_message.hpp"

namespace keldrin::shell {
namespace {

struct ReplyDeleter {
  void operator()(WebKitScriptMessageReply* r) const { webkit_script_message_reply_unref(r); }
};
using ReplyPtr = std::shared_ptr<WebKitScriptMessageReply>;

template <class T>
std::shared_ptr<T> shared_ref(T* object) {
  // Takes a reference of its own, because the caller's pointer is only borrowed; the last copy
  // gives it back.
  return {static_cast<T*>(g_object_ref(object)), [](T* p) { g_object_unref(p); }};
}

}  // namespace

IpcBridge::IpcBridge(WebKitWebView* view, std::string window_label, const CommandRouter& router)
    : view_(view),
      manager_(webkit_web_view_get_user_content_manager(view)),
      script_(webkit_user_script_new(std::string(bridge_script).c_str(),
                                     WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
              &webkit_user_script_unref),
      window_(std::move(window_label)),
      router_(router) {
  webkit_user_content_manager_add_script(manager_, script_.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, kIpcHandlerName,
                                                                         nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kIpcHandlerName;
  // The handler receives this as a raw pointer, so the bridge must stay at one address until the
  // destructor disconnects it.
  handler_id_ =
      g_signal_connect(manager_, signal.c_str(), G_CALLBACK(&IpcBridge::on_message), this);
}

IpcBridge::~IpcBridge() {
  // Disconnecting comes first, so no message can reach a bridge being torn down. A responder still
  // held by a command stays usable, since it owns its reply and context and does not refer to the
  // bridge.
  g_signal_handler_disconnect(manager_, handler_id_);
  webkit_user_content_manager_remove_script(manager_, script_.get());
  webkit_user_content_manager_unregister_script_message_handler(manager_, kIpcHandlerName);
}

gboolean IpcBridge::on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) {
  auto& bridge = *static_cast<IpcBridge*>(self);
  // The answer may come after this handler returns (a command that finishes later), so
  // the reply and a script context to build the answer in are kept alive with it.
  ReplyPtr kept(webkit_script_message_reply_ref(reply), ReplyDeleter{});
  auto context = shared_ref(jsc_value_get_context(value));
  // The sink is a std::function and must be copyable, which is why the reply sits in a shared
  // pointer. Rejections also go back as a normal return value, as {"err": text}.
  Responder responder([kept, context](Answer answer) {
    const auto text = encode_answer(answer);
    const std::unique_ptr<JSCValue, decltype(&g_object_unref)> result(
        jsc_value_new_string(context.get(), text.c_str()), &g_object_unref);
    webkit_script_message_reply_return_value(kept.get(), result.get());
  });

  std::string text;
  // A value that is not a string leaves the text empty, which parse_request refuses as invalid
  // JSON, so the page still gets an answer.
  if (jsc_value_is_string(value)) {
    const std::unique_ptr<char, decltype(&g_free)> raw(jsc_value_to_string(value), &g_free);
    text = raw.get();
  }
  auto request = parse_request(text);
  if (!request.ok()) {
    responder.reject(request.error());
    return TRUE;
  }
  // The address can be null when nothing is loaded, and a std::string must not be built from null.
  const char* uri = webkit_web_view_get_uri(bridge.view_);
  bridge.router_.route(PageCall{bridge.window_, uri ? uri : "", std::move(request.value().command),
                                std::move(request.value().payload), std::move(responder)});
  return TRUE;
}

void deliver_event(WebKitWebView* view, std::span<const std::uint64_t> callback_ids,
                   const Json& event) {
  // JSON is a JavaScript expression, so ids and event go into the script as literals.
  Json ids = Json::array();
  for (const auto id : callback_ids) ids.push_back(id);
  const auto replace = Json::error_handler_t::replace;
  // Ids 3 and 7 with event {"a":1} give deliver([3,7], {"a":1}). The && makes this do nothing on a
  // page without the bridge, and invalid UTF-8 is replaced because dump would otherwise throw.
  const std::string script = "window.__KELDRIN__ && window.__KELDRIN__.deliver(" +
                             ids.dump(-1, ' ', false, replace) + ", " +
                             event.dump(-1, ' ', false, replace) + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void finish_page(WebKitWebView* view, GCancellable* cancellable, std::function<void()> answered) {
  // A page without the bridge (another origin's, or none loaded) has nothing to finish.
  static constexpr std::string_view body =
      "const bridge = window.__KELDRIN__;"
      "return bridge && bridge.runQuitHandlers ? bridge.runQuitHandlers() : null;";
  auto* callback = new std::function<void()>(std::move(answered));  // owned by the call
  // The text is run as a function body, hence its return; when it returns a promise, the call
  // completes only after that settles.
  webkit_web_view_call_async_javascript_function(
      view, body.data(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, cancellable,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back ownership, so the function is freed once it has run. Cancelling also ends up
        // here, so whatever answered captures must still be alive then.
        const std::unique_ptr<std::function<void()>> done(
            static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        (*done)();
      },
      callback);
}

}  // namespace keldrin::shell
