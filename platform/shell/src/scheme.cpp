// The private origin: requests are answered from the AssetTable on GLib's worker threads
// so that decompression and policy work never hold up the event loop.
#include <libsoup/soup.h>

#include "app_state.hpp"
#include "keldrin/shell/serving.hpp"

namespace keldrin::shell::detail {
namespace {

// What one request needs on the worker, copied out of the application state so that the thread
// does not reach back into it. The task owns the job and deletes it through the function given in
// on_request.
struct ServeJob {
  AssetTable assets;  // spans over constant data: safe to copy
  std::string csp;
  std::string uri;
  // Taken on the main thread when the page was asked for: the program's state is not
  // read from the worker.
  PageWords words;
};

// Runs on a worker thread and hands its result to finish through the task. The deleter passed with
// the pointer applies only if finish never collects the response.
void serve_in_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  const auto& job = *static_cast<ServeJob*>(data);
  auto response = serve_asset(job.assets, job.csp, job.uri, system_nonce, job.words);
  if (!response) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "%s", response.error().c_str());
    return;
  }
  g_task_return_pointer(task, new AssetResponse(std::move(response).value()),
                        [](gpointer r) { delete static_cast<AssetResponse*>(r); });
}

void finish(GObject*, GAsyncResult* result, gpointer data) {
  // Takes over the reference added in on_request, so the request is released on both ways out.
  GObjectPtr<WebKitURISchemeRequest> request(static_cast<WebKitURISchemeRequest*>(data));
  GError* raw_error = nullptr;
  // Collecting the pointer passes its ownership here; after a failure it is null and the error is
  // set instead.
  std::unique_ptr<AssetResponse> response(
      static_cast<AssetResponse*>(g_task_propagate_pointer(G_TASK(result), &raw_error)));
  GErrorPtr error(raw_error);
  if (error) {
    webkit_uri_scheme_request_finish_error(request.get(), error.get());
    return;
  }
  // The body moves to the heap because WebKit may still read the stream after this function
  // returns. The GBytes points into that string and deletes it when its last reference goes.
  auto* body = new std::string(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer s) { delete static_cast<std::string*>(s); }, body);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  // The stream keeps its own reference, so only the local one is dropped here.
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> reply(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response->status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response->headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (name == "Content-Type") {
      webkit_uri_scheme_response_set_content_type(reply.get(), value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request.get(), reply.get());
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<AppState*>(data);
  auto* job = new ServeJob{app.context.assets, app.context.config.app.security.csp,
                           webkit_uri_scheme_request_get_uri(request),
                           app.page_words ? app.page_words() : PageWords{}};
  // The extra reference keeps the request alive until finish has answered it.
  GTask* task = g_task_new(nullptr, nullptr, finish, g_object_ref(request));
  g_task_set_task_data(task, job, [](gpointer j) { delete static_cast<ServeJob*>(j); });
  g_task_run_in_thread(task, serve_in_thread);
  // The running task holds its own reference, so it survives this one being dropped.
  g_object_unref(task);
}

}  // namespace

void register_private_scheme(AppState& app, WebKitWebContext* context) {
  const std::string scheme(private_scheme);
  // The state is passed as a bare pointer with no destroy function, so it must outlive the
  // requests made through this context.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace keldrin::shell::detail
