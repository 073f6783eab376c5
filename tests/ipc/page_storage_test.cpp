// The page's session storage running in a real web view inside the shell's bridge: a session
// left in web storage moves into the keychain, writes and removals reach the keychain, and
// what the page reads back is what the keychain holds.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <keldrin/build_settings.hpp>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "dispatch_command.hpp"
#include "keldrin/credentials/libsecret_store.hpp"
#include "keldrin/shell/ipc_bridge.hpp"
#include "keldrin/shell/router.hpp"
#include "window_test.hpp"

namespace {

using keldrin::shell::Json;

// Loads a built page in a WebKit view whose calls go through the bridge and router to the command
// dispatcher, then compares what the page reports with what the keychain holds. Each test starts
// from an empty keychain entry and an ephemeral web context. Steps run as scripts in the page,
// while the keychain is read natively, so a mistake on the page side cannot hide itself. The
// window owns the view, and the bridge must go before the window does.
template <class T>
struct GObjectDeleter {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// Gives nullopt when the file cannot be opened, which is distinct from an empty file; binary mode
// keeps the bytes as they are.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Serves the built test page under keldrin://localhost/.
void serve_page(WebKitURISchemeRequest* request, gpointer) {
  // A null from getenv would be undefined behaviour here, so SetUp asserts that the variable is
  // set before the page is loaded.
  const std::filesystem::path root = std::getenv("KELDRIN_TEST_PAGE_DIR");
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  std::optional<std::string> body;
  // Paths with ".." are refused so that requests stay below root. The leading slash is dropped
  // because joining an absolute path would replace root: "/a.js" must become "a.js".
  if (path.find("..") == std::string::npos) body = read_file(root / path.substr(1));
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const bool html = path.ends_with(".html");
  const auto size = static_cast<gint64>(body->size());
  // WebKit may read the stream after this function has returned and body is gone, so the stream
  // gets its own copy and releases it with g_free.
  GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(g_memdup2(body->data(), body->size()), size, g_free));
  webkit_uri_scheme_request_finish(request, stream.get(), size,
                                   html ? "text/html" : "text/javascript");
}

class PageStorage : public ::testing::Test {
 protected:
  static constexpr const char* kKey = "sb-pagestorage-auth-token";

  void SetUp() override {
    ASSERT_NE(std::getenv("KELDRIN_TEST_PAGE_DIR"), nullptr);
    // Clears what an interrupted earlier run may have left, since the keychain outlives the
    // process.
    forget();
    router_.set_command_handler(
        [](keldrin::shell::PageCall& call) { return keldrin::dispatch_command(call); });

    // Ephemeral, so web storage starts empty and no session passes from one test to the next.
    context_.reset(webkit_web_context_new_ephemeral());
    webkit_web_context_register_uri_scheme(context_.get(), "keldrin", serve_page, nullptr, nullptr);
    auto* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, "keldrin");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "keldrin");

    view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), nullptr));
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Attached before the page is loaded, so the bridge is in place when the page's scripts first
    // run.
    bridge_ = std::make_unique<keldrin::shell::IpcBridge>(view_, "main", router_);
    gtk_widget_show_all(window_);

    webkit_web_view_load_uri(view_, "keldrin://localhost/");
    ASSERT_TRUE(keldrin::test_support::wait_for_load(view_, 60)) << "the test page did not load";
  }

  void TearDown() override {
    // The bridge was given the view, and destroying the window destroys the view, so the bridge is
    // released first. The window is tested for null because TearDown also runs when an assertion
    // ended SetUp early.
    bridge_.reset();
    if (window_ != nullptr) gtk_widget_destroy(window_);
    forget();
  }

  // Calls one step of the page and gives its answer as JSON; a rejection fails the test.
  Json step(const std::string& name, const Json& args = Json::array()) {
    // The load can finish before the page has set window.pageStorage, so the script polls for it
    // every 10 ms. A step that returns undefined is turned into null, because
    // JSON.stringify(undefined) gives no text to parse. The arguments are spread from a JSON
    // array.
    const std::string body =
        "await new Promise((r) => { const t = () => window.pageStorage ? "
        "r() : setTimeout(t, 10); t(); });"
        "return JSON.stringify(await window.pageStorage." +
        name + "(..." + args.dump() + ") ?? null);";
    const std::string text = keldrin::test_support::run_script(view_, body, nullptr, 60);
    const bool failed = text.rfind("SCRIPT ERROR: ", 0) == 0;
    EXPECT_FALSE(failed) << name << ": " << text;
    return failed ? Json() : Json::parse(text);
  }

  std::optional<std::string> keychain() {
    auto id = keldrin::credentials::entry(keldrin::build_settings::identifier, kKey);
    auto value = keldrin::credentials::get_password(store_, id.value());
    // Only no_entry counts as absent; another error, such as a locked or unreachable keychain,
    // fails the test instead of passing for an empty one.
    if (value.ok()) return value.value();
    EXPECT_EQ(value.error().kind, keldrin::credentials::ErrorKind::no_entry)
        << value.error().text();
    return std::nullopt;
  }

  void forget() {
    auto id = keldrin::credentials::entry(keldrin::build_settings::identifier, kKey);
    (void)store_.remove(id.value());
  }

  // Members are destroyed in reverse order, so the router and the store outlive the bridge.
  keldrin::credentials::LibsecretStore store_;
  keldrin::shell::CommandRouter router_;
  GObjectPtr<WebKitWebContext> context_;
  WebKitWebView* view_ = nullptr;  // owned by the window
  GtkWidget* window_ = nullptr;
  std::unique_ptr<keldrin::shell::IpcBridge> bridge_;
};

TEST_F(PageStorage, MovesAWebSessionIntoTheKeychainAndKeepsItThere) {
  ASSERT_EQ(step("isShell"), true);
  const std::string legacy = R"({"access_token":"legacy","user":{"id":"u1"}})";
  // One answer carries both halves of the move: the session is returned to the reader, and its
  // copy in web storage is already gone.
  EXPECT_EQ(step("readLegacy", {kKey, legacy}), (Json{{"read", legacy}, {"webCopy", nullptr}}));
  EXPECT_EQ(keychain(), legacy);
  EXPECT_EQ(step("read", {kKey}), legacy);
}

TEST_F(PageStorage, WritesReadsAndRemovesThroughTheKeychain) {
  const std::string session = R"({"access_token":"a","refresh_token":"r","user":{"id":"é"}})";
  step("write", {kKey, session});
  EXPECT_EQ(keychain(), session);
  // The session must not stay behind in web storage, where a write that missed the keychain could
  // otherwise still look successful to the page.
  EXPECT_EQ(step("webCopy", {kKey}), nullptr);
  EXPECT_EQ(step("read", {kKey}), session);

  step("remove", {kKey});
  EXPECT_EQ(keychain(), std::nullopt);
  EXPECT_EQ(step("read", {kKey}), nullptr);
  // Removing what is not there succeeds, as the client's sign-out expects.
  step("remove", {std::string(kKey) + "-code-verifier"});
}

}  // namespace
