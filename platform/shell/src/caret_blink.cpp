#include "caret_blink.hpp"

#include <gtk/gtk.h>

namespace keldrin::shell::detail {
namespace {

// One for the program: GtkSettings, which WebKit reads the caret's blinking from, is too.
struct Blink {
  GtkSettings* settings = nullptr;
  bool wanted = false;  // what the desktop asks for
  gint blink_ms = 0;    // the desktop's blink cycle
  guint timeout_s = 0;
  gint64 last_input_us = 0;
  guint timer = 0;
  bool stopped = false;
};

Blink& blink() {
  static Blink state = [] {
    Blink made;
    made.settings = gtk_settings_get_default();
    gboolean on = FALSE;
    gint timeout = 0;
    if (made.settings != nullptr) {
      g_object_get(made.settings, "gtk-cursor-blink", &on, "gtk-cursor-blink-timeout", &timeout,
                   "gtk-cursor-blink-time", &made.blink_ms, nullptr);
    }
    made.wanted = on != FALSE && timeout > 0;
    made.timeout_s = timeout > 0 ? static_cast<guint>(timeout) : 0;
    return made;
  }();
  return state;
}

void arm(Blink& b, guint seconds);

gboolean on_timer(gpointer) {
  Blink& b = blink();
  b.timer = 0;
  const gint64 idle_us = g_get_monotonic_time() - b.last_input_us;
  const gint64 timeout_us = static_cast<gint64>(b.timeout_s) * G_USEC_PER_SEC;
  if (idle_us < timeout_us) {
    // Input came meanwhile: wait out the rest instead of re-arming on every key press.
    arm(b, static_cast<guint>((timeout_us - idle_us + G_USEC_PER_SEC - 1) / G_USEC_PER_SEC));
    return G_SOURCE_REMOVE;
  }
  // A cycle too long to end, rather than blinking turned off: WebKit then keeps asking for
  // frames with nothing to draw.
  b.stopped = true;
  g_object_set(b.settings, "gtk-cursor-blink-time", G_MAXINT, nullptr);
  return G_SOURCE_REMOVE;
}

void arm(Blink& b, guint seconds) {
  if (b.timer == 0) b.timer = g_timeout_add_seconds(seconds, on_timer, nullptr);
}

gboolean on_input(GtkWidget*, GdkEvent*, gpointer) {
  Blink& b = blink();
  b.last_input_us = g_get_monotonic_time();
  if (b.stopped) {
    b.stopped = false;
    g_object_set(b.settings, "gtk-cursor-blink-time", b.blink_ms, nullptr);
  }
  arm(b, b.timeout_s);
  return FALSE;
}

}  // namespace

void stop_caret_blink_when_idle(WebKitWebView* view) {
  Blink& b = blink();
  if (!b.wanted) return;
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_input), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), nullptr);
  // A page that focuses a field as it loads shows a blinking caret before any input.
  on_input(GTK_WIDGET(view), nullptr, nullptr);
}

}  // namespace keldrin::shell::detail
