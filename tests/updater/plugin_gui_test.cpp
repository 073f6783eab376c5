// The updater plugin inside the real window shell: the page in window `main` calls
// plugin:updater|check and |download_and_install through the bridge object, receives the
// progress events on its callback, and the install tree is replaced.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <keldrin/build_settings.hpp>

#include "fixtures.hpp"
#include "https_server.hpp"
#include "keldrin/config/app_context.hpp"
#include "keldrin/config/embedded_assets.hpp"
#include "keldrin/updater/plugin.hpp"
#include "window_test.hpp"

namespace keldrin::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs in the page once it has loaded; its answer comes back as a JSON text.
constexpr const char* kPageScript = R"js(
  const bridge = window.__KELDRIN__;
  const update = await bridge.invoke('plugin:updater|check', {});
  const events = [];
  const channel = bridge.transformCallback((event) => events.push(event));
  let error = null;
  try {
    await bridge.invoke('plugin:updater|download_and_install', { rid: update.rid, onEvent: channel });
  } catch (e) {
    error = String(e);
  }
  let unknown = null;
  try {
    await bridge.invoke('plugin:updater|install', { rid: 4242 });
  } catch (e) {
    unknown = String(e);
  }
  return JSON.stringify({ update, events, error, unknown });
)js";

TEST(UpdaterPlugin, UpdatesFromThePageInWindowMain) {
  test::TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  auto cert = test::make_certificate(dir.path());
  test::HttpsServer server(cert, dir.path() / "key.pem");
  auto key = test::make_minisign_key(dir.path(), "release");
  fs::path archive = dir.path() / "release.tar.gz";
  test::write_tar_gz(archive, test::release_entries("0.1.8"));
  server.set("/release.tar.gz", test::Answer::archive(archive));
  server.set(
      "/desktop/latest.json",
      test::Answer::text(
          200, json{{"version", "0.1.8"},
                    {"platforms",
                     {{"linux-x86_64-tar",
                       {{"url", server.url("/release.tar.gz")},
                        {"signature", test::sign(key, archive, {false, "version:0.1.8"})}}}}}}
                   .dump()));
  fs::path tree = dir.path() / "keldrin";
  fs::create_directories(tree / "bin");
  test::write_file(tree / "bin/keldrin", "old\n");

  auto context = config::build_app_context(config::embedded_assets());
  context.config.plugins["updater"] =
      json{{"endpoints", {server.url("/desktop/latest.json")}}, {"pubkey", key.public_base64}};
  auto app = shell::Builder::default_builder()
                 .plugin(plugin(
                     PluginTestOptions{cert, tree / "bin/keldrin", KELDRIN_UPDATER_TOOLS_MODULE}))
                 .build(std::move(context));
  ASSERT_TRUE(app.ok()) << app.error();

  std::string page_answer;
  // Once the page has loaded, runs the script and ends the loop with its answer.
  struct Poll {
    shell::AppHandle handle;
    std::string* answer;
    std::chrono::steady_clock::time_point deadline;
  } poll{app.value().handle(), &page_answer,
         std::chrono::steady_clock::now() + std::chrono::minutes(2)};
  g_timeout_add(
      50,
      +[](gpointer data) -> gboolean {
        auto& p = *static_cast<Poll*>(data);
        if (std::chrono::steady_clock::now() > p.deadline) {
          p.handle.exit(0);
          return G_SOURCE_REMOVE;
        }
        auto window = p.handle.get_window("main");
        WebKitWebView* view = window ? window->native_web_view() : nullptr;
        const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
        if (view == nullptr || webkit_web_view_is_loading(view) || uri == nullptr ||
            std::string_view(uri).rfind("keldrin://localhost", 0) != 0) {
          return G_SOURCE_CONTINUE;
        }
        *p.answer = test_support::run_script(view, kPageScript, nullptr, 120);
        p.handle.exit(0);
        return G_SOURCE_REMOVE;
      },
      &poll);
  app.value().run([](shell::AppHandle&, shell::RunEvent& event) { (void)event; });

  ASSERT_FALSE(page_answer.empty()) << "the page never answered";
  ASSERT_NE(page_answer.rfind("SCRIPT ERROR: ", 0), 0u) << page_answer;
  auto answer = json::parse(page_answer);
  EXPECT_EQ(answer["update"]["version"], "0.1.8");
  EXPECT_EQ(answer["update"]["currentVersion"], keldrin::build_settings::version);
  EXPECT_TRUE(answer["error"].is_null()) << answer["error"];
  EXPECT_EQ(answer["unknown"], "resource id 4242 is invalid");
  ASSERT_FALSE(answer["events"].empty());
  EXPECT_EQ(answer["events"].front()["event"], "Started");
  EXPECT_EQ(answer["events"].back()["event"], "Finished");
  EXPECT_EQ(test::read_file(tree / "share/VERSION"), "0.1.8\n");
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace keldrin::updater
