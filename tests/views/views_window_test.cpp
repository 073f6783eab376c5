// The moment views inside the real program: the views host is embedded in place of the
// interface and served with the program's content policy, against keldrin-services on the
// settings' ports. The moment pane's Add button opens WebKitGTK's file chooser; the test answers
// the chooser's request on the program's own web view (as the native dialog would, with a picked
// photo), and the photo is stored. Nothing of this answering is part of the program.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app_test.hpp"
#include "keldrin/shell/asset_table.hpp"
#include "services_process.hpp"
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

fs::path g_photo;

using keldrin::test_support::main_view;
using keldrin::test_support::page;
using keldrin::test_support::spin_until;
using keldrin::test_support::test_app;

void pause_for(int ms) {
  const gint64 until = g_get_monotonic_time() + gint64{ms} * 1000;
  spin_until([&] { return g_get_monotonic_time() >= until; });
}

// A real press and release of the first mouse button on an element's centre.
void click(const std::string& selector) {
  const json rect = page("const r = document.querySelector(" + json(selector).dump() +
                         ").getBoundingClientRect(); return [r.left + r.width / 2, "
                         "r.top + r.height / 2];");
  int ox = 0;
  int oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main_view())), &ox, &oy);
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
      g_signal_connect(main_view(), "run-file-chooser", G_CALLBACK(answer_chooser), &seen);
  click("[aria-label=\"Add photo or video\"]");
  ASSERT_TRUE(spin_until([&] { return seen.count > 0; }, 10)) << "no file chooser was requested";
  g_signal_handler_disconnect(main_view(), handler);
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
      gtk_widget_get_window(GTK_WIDGET(test_app().get_window("main")->native_window())), 0, 0,
      gtk_widget_get_allocated_width(GTK_WIDGET(test_app().get_window("main")->native_window())),
      gtk_widget_get_allocated_height(GTK_WIDGET(test_app().get_window("main")->native_window())));
  if (snapshot != nullptr) {
    gdk_pixbuf_save(snapshot, KELDRIN_VIEWS_SNAPSHOT, "png", nullptr, nullptr);
    g_object_unref(snapshot);
  }
}

// How far each of the title and story fields is from its text's height at its present
// width: 0 when every line can be reached and no blank lines follow the last.
json field_misfits() {
  return page(
      "return ['Title', 'Story'].map((label) => {"
      "  const field = document.querySelector(`[aria-label=\"${label}\"]`);"
      "  const { height } = field.style; const shown = field.clientHeight;"
      "  field.style.height = 'auto'; const text = field.scrollHeight;"
      "  field.style.height = height;"
      "  return Math.abs(shown - text) <= 1 ? 0 : shown - text; });");
}

void resize_window(int width) {
  GtkWindow* window = GTK_WINDOW(test_app().get_window("main")->native_window());
  gtk_window_resize(window, width, gtk_widget_get_allocated_height(GTK_WIDGET(window)));
  spin_until([&] { return page("return window.innerWidth;") == json(width); }, 10);
  pause_for(300);
}

// WebKitGTK has no CSS field-sizing: the page sizes the fields itself, and must again when
// the column's width changes, or the story's last lines are cut off out of reach.
TEST(Views, ALongTitleAndStoryFitTheirFieldsWhenTheColumnNarrowsOrWidens) {
  if (page("return window.host !== undefined;") != true) {
    page("await window.signInHost('555 010 0001', '424242'); return null;");
  }
  ASSERT_TRUE(spin_until([] {
    return page(
               "return document.querySelector('[aria-label=\"Story\"]:not([readonly])') "
               "!== null;") == true;
  }));
  ASSERT_EQ(page("return CSS.supports('field-sizing', 'content');"), json(false));
  resize_window(1400);
  // The text goes in as a paste would put it: the editor takes it as typed.
  page(
      "const put = (label, text) => {"
      "  const field = document.querySelector(`[aria-label=\"${label}\"]`);"
      "  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')"
      "    .set.call(field, text);"
      "  field.dispatchEvent(new Event('input', { bubbles: true })); };"
      "put('Title', 'The long walk home along the river after the last ferry had gone '.repeat(3));"
      "put('Story', 'The tide came in slowly over the flats while the gulls went quiet. '"
      "  .repeat(300));"
      "return null;");
  pause_for(300);
  EXPECT_EQ(field_misfits(), json::array({0, 0})) << "as pasted";
  resize_window(980);
  EXPECT_EQ(field_misfits(), json::array({0, 0})) << "the window narrowed";
  page("window.host.setSidebarOpen(false); return null;");
  pause_for(600);
  EXPECT_EQ(field_misfits(), json::array({0, 0})) << "the sidebar hidden";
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
  int result = 1;
  {
    const auto services = test_support::ServicesProcess::start(work / "data", true);
    if (services == nullptr) return 1;
    test_support::TestAppOptions options;
    options.page_commands = true;
    options.ready = [] {
      WebKitWebView* v = main_view();
      return v != nullptr && !webkit_web_view_is_loading(v) &&
             page("return typeof window.signInHost === 'function';") == true;
    };
    const auto run = test_support::run_test_app(views_host::assets(), options);
    if (run) result = run->tests;
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return result;
}
