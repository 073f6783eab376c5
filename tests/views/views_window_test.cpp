// The moment views inside the real program: the views host is embedded in place of the
// interface and served with the program's content policy, against keldrin-services on the
// settings' ports. The sheet's Add button opens WebKitGTK's file chooser; the test answers the
// chooser's request on the program's own web view (as the native dialog would, with a picked
// photo), and the photo is stored. Nothing of this answering is part of the program.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "dispatch_command.hpp"
#include "keldrin/app/lifecycle.hpp"
#include "keldrin/config/app_context.hpp"
#include "keldrin/shell/asset_table.hpp"
#include "window_test.hpp"

// Last: Xlib's macros (Status, Bool, None) would break the headers above.
// clang-format off
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>
// clang-format on

namespace views_host {
keldrin::shell::AssetTable assets();  // web/test-support/viewsHost, embedded at build time
}

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::optional<keldrin::shell::AppHandle> g_app;
fs::path g_photo;

using keldrin::test_support::spin_until;

void pause_for(int ms) {
  const gint64 until = g_get_monotonic_time() + gint64{ms} * 1000;
  spin_until([&] { return g_get_monotonic_time() >= until; });
}

WebKitWebView* view() {
  return g_app->get_window("main")->native_web_view();
}

// Runs `body` as an async function in the page and answers its result through JSON.
json page(const std::string& body, int seconds = 60) {
  const std::string text = keldrin::test_support::run_script(
      view(), "return JSON.stringify(await (async () => {" + body + "})());", nullptr, seconds);
  EXPECT_EQ(text.rfind("SCRIPT ERROR: ", 0), std::string::npos) << text << "\n" << body;
  return json::parse(text, nullptr, false);
}

// A real press and release of the first mouse button on an element's centre.
void click(const std::string& selector) {
  const json rect = page("const r = document.querySelector(" + json(selector).dump() +
                         ").getBoundingClientRect(); return [r.left + r.width / 2, "
                         "r.top + r.height / 2];");
  int ox = 0;
  int oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view())), &ox, &oy);
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XTestFakeMotionEvent(x, -1, ox + static_cast<int>(rect[0].get<double>()),
                       oy + static_cast<int>(rect[1].get<double>()), CurrentTime);
  XFlush(x);
  pause_for(150);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XFlush(x);
  pause_for(60);
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XFlush(x);
}

struct ChooserRequest {
  int count = 0;
  bool multiple = false;
  std::vector<std::string> types;
};

// Stands in for the person at the native chooser: picks the test photo.
gboolean answer_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* seen = static_cast<ChooserRequest*>(data);
  seen->count += 1;
  seen->multiple = webkit_file_chooser_request_get_select_multiple(request) != FALSE;
  if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request)) {
    for (; *types != nullptr; ++types) seen->types.emplace_back(*types);
  }
  const std::string path = g_photo.string();
  const gchar* files[] = {path.c_str(), nullptr};
  webkit_file_chooser_request_select_files(request, files);
  return TRUE;
}

int media_count() {
  const json moment =
      page("const m = await window.host.loadSelected(); return m ? m.media : null;");
  return moment.is_array() ? static_cast<int>(moment.size()) : -1;
}

TEST(Views, ThePickerOpensTheNativeChooserAndThePickedPhotoIsStored) {
  // The views of a signed-in owner, with a moment of hers open.
  page("await window.signInHost('555 010 0001', '424242'); return null;");
  ASSERT_TRUE(spin_until([] {
    return page(
               "return document.querySelector('[aria-label=\"Add photo or video\"]') !== null "
               "&& document.querySelectorAll('aside button[aria-pressed]').length > 0;") == true;
  }));
  const int before = media_count();
  ASSERT_GE(before, 0);

  ChooserRequest seen;
  const gulong handler =
      g_signal_connect(view(), "run-file-chooser", G_CALLBACK(answer_chooser), &seen);
  click("[aria-label=\"Add photo or video\"]");
  ASSERT_TRUE(spin_until([&] { return seen.count > 0; }, 10)) << "no file chooser was requested";
  g_signal_handler_disconnect(view(), handler);
  EXPECT_EQ(seen.count, 1);
  EXPECT_TRUE(seen.multiple);
  EXPECT_NE(std::find(seen.types.begin(), seen.types.end(), "image/*"), seen.types.end());
  EXPECT_NE(std::find(seen.types.begin(), seen.types.end(), "video/*"), seen.types.end());

  EXPECT_TRUE(spin_until([&] { return media_count() == before + 1; }, 60))
      << "stored media: " << media_count() << ", before " << before;
  const json stored = page(
      "const m = await window.host.loadSelected(); const item = m.media[m.media.length - 1];"
      "return { type: item.type, stored: item.url.includes('/moment-photos/') };");
  EXPECT_EQ(stored, json({{"type", "photo"}, {"stored", true}}));
  pause_for(500);
  EXPECT_EQ(page("return window.violations;"), json::array());

  GdkPixbuf* snapshot = gdk_pixbuf_get_from_window(
      gtk_widget_get_window(GTK_WIDGET(g_app->get_window("main")->native_window())), 0, 0,
      gtk_widget_get_allocated_width(GTK_WIDGET(g_app->get_window("main")->native_window())),
      gtk_widget_get_allocated_height(GTK_WIDGET(g_app->get_window("main")->native_window())));
  if (snapshot != nullptr) {
    gdk_pixbuf_save(snapshot, KELDRIN_VIEWS_SNAPSHOT, "png", nullptr, nullptr);
    g_object_unref(snapshot);
  }
}

// keldrin-services on the settings' ports (the test runs in a network of its own), seeded.
GPid start_services(const fs::path& data) {
  const std::string services = KELDRIN_SERVICES, settings = KELDRIN_SETTINGS,
                    data_dir = data.string();
  std::vector<const char*> seed = {services.c_str(), "--settings", settings.c_str(), "--data",
                                   data_dir.c_str(), "seed",       nullptr};
  gint status = 0;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(seed.data()), nullptr, G_SPAWN_DEFAULT, nullptr,
                    nullptr, nullptr, nullptr, &status, nullptr) ||
      status != 0) {
    std::fprintf(stderr, "cannot seed keldrin-services\n");
    return 0;
  }
  std::vector<const char*> argv = {services.c_str(), "--settings", settings.c_str(), "--data",
                                   data_dir.c_str(), "--test-otp", "424242",         nullptr};
  GPid pid = 0;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                     nullptr, nullptr, &pid, nullptr)) {
    std::fprintf(stderr, "cannot start keldrin-services\n");
    return 0;
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace keldrin;
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  const fs::path work = fs::temp_directory_path() / ("keldrin-views-" + std::to_string(getpid()));
  fs::create_directories(work / "data");
  g_photo = work / "porch.jpg";
  const std::string draw =
      "convert -size 1200x900 gradient:teal-navy -quality 90 '" + g_photo.string() + "'";
  if (std::system(draw.c_str()) != 0) {
    std::fprintf(stderr, "ImageMagick could not draw the test photo\n");
    return 1;
  }
  const GPid services = start_services(work / "data");
  if (services == 0) return 1;

  auto built = shell::Builder::default_builder()
                   .invoke_handler([](shell::PageCall& call) { return dispatch_command(call); })
                   .setup(app::setup_app)
                   .on_window_event(app::handle_window_event)
                   .build(config::build_app_context(views_host::assets()));
  if (!built.ok()) {
    std::fprintf(stderr, "cannot build the application: %s\n", built.error().c_str());
    return 1;
  }
  shell::App app = std::move(built).value();
  int result = 1;
  app.run([&](shell::AppHandle& handle, shell::RunEvent& event) {
    app::handle_run_event(handle, event);
    if (event.kind() != shell::RunEventKind::ready) return;
    g_app = handle;
    g_idle_add(
        +[](gpointer data) -> gboolean {
          spin_until([] {
            WebKitWebView* v = view();
            return v != nullptr && !webkit_web_view_is_loading(v) &&
                   page("return typeof window.signInHost === 'function';") == true;
          });
          *static_cast<int*>(data) = RUN_ALL_TESTS();
          g_app->exit(0);
          return G_SOURCE_REMOVE;
        },
        &result);
  });
  g_app.reset();
  kill(services, SIGTERM);
  int status = 0;
  waitpid(services, &status, 0);
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return result;
}
