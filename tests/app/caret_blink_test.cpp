// The caret of a focused field in the program's window blinks the way GTK's fields do: it
// stops blinking once the desktop's blink timeout has passed without a key press or a click
// (while it blinks, the web process draws a frame many times a second), and starts again with
// the next key press. The desktop's timeout is set to a second here.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

#include "app_test.hpp"
#include "window_test.hpp"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace menu_fixture {
keldrin::shell::AssetTable assets();  // tests/app/fixture, embedded at build time
}

namespace {

using keldrin::test_support::page;
using keldrin::test_support::spin_until;
using keldrin::test_support::test_app;

constexpr gint kDesktopCycleMs = 1200;

// Whether the caret blinks with the desktop's cycle (rather than one held still).
bool blinking() {
  gint cycle = 0;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink-time", &cycle, nullptr);
  return cycle == kDesktopCycleMs;
}

// Every value the setting takes from now on, in order.
struct Changes {
  std::vector<bool> seen;
  gulong handler = 0;
  Changes() {
    handler = g_signal_connect_swapped(
        gtk_settings_get_default(), "notify::gtk-cursor-blink-time",
        G_CALLBACK(+[](Changes* c) { c->seen.push_back(blinking()); }), this);
  }
  ~Changes() { g_signal_handler_disconnect(gtk_settings_get_default(), handler); }
  Changes(const Changes&) = delete;
  Changes& operator=(const Changes&) = delete;
};

void type_key(KeySym key) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const KeyCode code = XKeysymToKeycode(display, key);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  XFlush(display);
}

TEST(CaretBlink, StopsAfterTheDesktopsTimeoutAndStartsAgainOnAKeyPress) {
  auto window = test_app().get_window("main");
  ASSERT_TRUE(window);
  gtk_window_present(window->native_window());
  page(R"JS(
    const field = document.createElement('input');
    field.id = 'caret-field';
    document.body.appendChild(field);
    field.focus();
    return document.activeElement === field;)JS");
  ASSERT_TRUE(spin_until([] { return !blinking(); }, 60)) << "the caret never stopped blinking";

  Changes changes;
  ASSERT_TRUE(spin_until(
      [] { return gtk_window_is_active(test_app().get_window("main")->native_window()) != FALSE; },
      30));
  type_key(XK_k);
  ASSERT_TRUE(spin_until([&] { return changes.seen.size() >= 2; }, 60))
      << "seen " << changes.seen.size() << " changes";
  EXPECT_EQ(changes.seen, (std::vector<bool>{true, false}));
  EXPECT_EQ(page("return document.getElementById('caret-field').value;"), "k");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!keldrin::test_support::init_webkit()) {
    std::fprintf(stderr, "no display: run under scripts/with-own-display.sh\n");
    return 1;
  }
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, "gtk-cursor-blink-timeout", 1,
               nullptr);
  const auto run = keldrin::test_support::run_test_app(menu_fixture::assets());
  if (!run) return 1;
  return run->tests != 0 ? run->tests : run->loop_status;
}
