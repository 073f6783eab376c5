// The interface kit inside the real program: the gallery page is embedded in place of the
// interface and served with the program's content policy, in the program's own window with
// the shell's bridge and drag-region script. Fonts, the fallback stack, policy violations
// and window dragging are what only this web view can show.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app_test.hpp"
#include "keldrin/shell/asset_table.hpp"
#include "window_test.hpp"

// Last: Xlib's macros (Status, Bool, None) would break the headers above.
// clang-format off
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>
// clang-format on

namespace kit_gallery {
keldrin::shell::AssetTable assets();  // web/kit/gallery, built and embedded at build time
}

namespace keldrin::app {
namespace {

using nlohmann::json;

using test_support::page;

template <class Pred>
bool wait_for(Pred done, int seconds = 60) {
  return test_support::spin_until(done, seconds);
}

// Lets the loop run for a while, so input and page scripts settle.
void pump(int milliseconds) {
  bool done = false;
  g_timeout_add(
      static_cast<guint>(milliseconds),
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  wait_for([&] { return done; });
}

shell::Window main_window() {
  return *test_support::test_app().get_window("main");
}

bool gallery_ready() {
  WebKitWebView* view = test_support::main_view();
  return view != nullptr && !webkit_web_view_is_loading(view) &&
         page("return window.kit !== undefined && document.getElementById('strip') !== null;") ==
             true;
}

struct Point {
  int x = 0;
  int y = 0;
};

// Where an element's point (its left + dx, its vertical middle) is on the screen.
Point on_screen(const std::string& selector, int dx) {
  const json rect = page("const r = document.querySelector(" + json(selector).dump() +
                         ").getBoundingClientRect(); return [r.left, r.top, r.height];");
  int ox = 0;
  int oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main_window().native_web_view())), &ox,
                        &oy);
  return {ox + static_cast<int>(rect[0].get<double>()) + dx,
          oy + static_cast<int>(rect[1].get<double>() + rect[2].get<double>() / 2)};
}

Point window_position() {
  Point p;
  gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(main_window().native_window())), &p.x,
                             &p.y);
  return p;
}

// A real left-button press at `from`, dragged to `from + delta` and released, through the
// X server's test extension, as a person's mouse would do it.
void press_and_drag(Point from, Point delta) {
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XTestFakeMotionEvent(x, -1, from.x, from.y, CurrentTime);
  XFlush(x);
  pump(150);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XFlush(x);
  pump(400);  // the page's script asks the shell to start the move
  for (int step = 1; step <= 4; ++step) {
    XTestFakeMotionEvent(x, -1, from.x + delta.x * step / 4, from.y + delta.y * step / 4,
                         CurrentTime);
    XFlush(x);
    pump(80);
  }
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XFlush(x);
  pump(300);
}

TEST(Kit, BothFamiliesLoadFromTheEmbeddedFiles) {
  const json fonts = page(R"js(
    await document.fonts.ready;
    const loaded = (family) => [...document.fonts].some((f) =>
        f.family.replaceAll('"', '') === family && f.status === 'loaded');
    return [document.fonts.check('16px "SUSE Mono"'), document.fonts.check('40px "Rubik Mono One"'),
            loaded('SUSE Mono'), loaded('Rubik Mono One')];)js");
  EXPECT_EQ(fonts, json({true, true, true, true}));
}

TEST(Kit, FallbackStackDrawsGreekCyrillicAndChinese) {
  // Each sample is laid out with a real width; the display face's Greek comes from the metric
  // fallback face (the local Arial, enlarged), so it is much wider than plain sans-serif.
  const json widths = page(R"js(
    await document.fonts.ready;
    const width = (selector, family) => {
      const probe = document.querySelector(selector).cloneNode(true);
      if (family) probe.style.fontFamily = family;
      probe.style.position = 'absolute';
      document.body.append(probe);
      const w = probe.getBoundingClientRect().width;
      probe.remove();
      return w;
    };
    return {
      greek: width('[data-script="greek"]'),
      greekSans: width('[data-script="greek"]', 'sans-serif'),
      cyrillic: width('[data-script="cyrillic"]'),
      cyrillicMono: width('[data-script="cyrillic-mono"]'),
      chinese: width('[data-script="chinese"]'),
    };)js");
  for (const char* sample : {"greek", "cyrillic", "cyrillicMono", "chinese"}) {
    EXPECT_GT(widths[sample].get<double>(), 20.0) << sample;
  }
  const double ratio = widths["greek"].get<double>() / widths["greekSans"].get<double>();
  EXPECT_GT(ratio, 1.6) << widths;
  EXPECT_LT(ratio, 2.2) << widths;
}

TEST(Kit, ComponentsRenderWithoutAPolicyViolation) {
  const json shown = page(R"js(
    window.kit.openMenu(300, 300, 6);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const menu = document.querySelectorAll('[role="menuitem"]').length;
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    void window.kit.showConfirm({ title: 'Delete moment?', message: 'Gone for everyone.',
                                  confirmLabel: 'Delete', destructive: true });
    window.kit.showToast('Link copied', true);
    await new Promise((r) => setTimeout(r, 300));
    const dialog = document.querySelectorAll('[role="alertdialog"]').length;
    const images = await Promise.all([...document.querySelectorAll('#avatars [style*="bg-"]')]
        .map((a) => new Promise((r) => {
          const url = /url\("?([^")]+)"?\)/.exec(a.style.backgroundImage)[1];
          const img = new Image();
          img.onload = () => r(img.naturalWidth);
          img.onerror = () => r(0);
          img.src = url;
        })));
    return { menu, dialog, images, violations: window.violations };)js");
  EXPECT_EQ(shown["menu"], 6);
  EXPECT_EQ(shown["dialog"], 1);
  // Nine initials avatars, each drawing one of the six backgrounds from the embedded files.
  EXPECT_EQ(shown["images"], json::array({300, 300, 300, 300, 300, 300, 300, 300, 300}));
  EXPECT_EQ(shown["violations"], json::array());

  // The policy is in force: an inline script is refused and reported.
  const json refused = page(R"js(
    const script = document.createElement('script');
    script.textContent = 'window.inlineRan = true';
    document.body.append(script);
    await new Promise((r) => setTimeout(r, 200));
    return [window.inlineRan === true, window.violations];)js");
  EXPECT_EQ(refused[0], false);
  EXPECT_EQ(refused[1], json::array({"script-src-elem inline"}));
  page(
      "window.violations.length = 0; document.dispatchEvent(new KeyboardEvent('keydown', "
      "{ key: 'Escape' })); return null;");
  page("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })); return null;");

  GdkPixbuf* snapshot = gdk_pixbuf_get_from_window(
      gtk_widget_get_window(GTK_WIDGET(main_window().native_window())), 0, 0,
      gtk_widget_get_allocated_width(GTK_WIDGET(main_window().native_window())),
      gtk_widget_get_allocated_height(GTK_WIDGET(main_window().native_window())));
  if (snapshot != nullptr) {
    gdk_pixbuf_save(snapshot, KELDRIN_KIT_SNAPSHOT, "png", nullptr, nullptr);
    g_object_unref(snapshot);
  }
}

TEST(Kit, APressOnANoDragControlRunsItAndAPressOnTheStripMovesTheWindow) {
  page("window.kit.log.length = 0; return null;");
  // The dialog and menu the previous test closed fade out; a press before they are gone lands on
  // their backdrop, not on the button.
  ASSERT_TRUE(wait_for(
      [] {
        return page(R"js(
          const r = document.querySelector('[aria-label="New"]').getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + 16, r.top + r.height / 2);
          return hit !== null && hit.closest('[aria-label="New"]') !== null;)js") == true;
      },
      10))
      << "something still covers the New button";
  const Point before = window_position();
  press_and_drag(on_screen("[aria-label=\"New\"]", 16), {0, 0});
  // On a loaded machine the click reaches the page's handler some time after the release.
  wait_for([] { return !page("return window.kit.log;").empty(); }, 5);
  EXPECT_EQ(page("return window.kit.log;"), json::array({"press new"}));
  const Point unmoved = window_position();
  EXPECT_EQ(unmoved.x, before.x);
  EXPECT_EQ(unmoved.y, before.y);

  press_and_drag(on_screen("#strip", 300), {120, 80});
  Point after{};
  EXPECT_TRUE(wait_for(
      [&] {
        after = window_position();
        return after.x != before.x || after.y != before.y;
      },
      5))
      << "the window stayed at " << before.x << "," << before.y;
  EXPECT_EQ(after.x - before.x, 120);
  EXPECT_EQ(after.y - before.y, 80);
  EXPECT_EQ(page("return window.kit.log;"), json::array({"press new"}));
}

}  // namespace
}  // namespace keldrin::app

int main(int argc, char** argv) {
  using namespace keldrin;
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  test_support::TestAppOptions options;
  options.ready = app::gallery_ready;
  const auto run = test_support::run_test_app(kit_gallery::assets(), options);
  return run ? run->tests : 1;
}
