// The web view's caret blinks the way GTK's own fields do: only for the desktop's
// gtk-cursor-blink-timeout after the last key press or click, then it stays drawn. WebKit does
// not know that timeout, and while its caret blinks the web process draws a frame about twenty
// times a second and the program wakes to take each one, for as long as a field has focus.
#pragma once

#include <webkit2/webkit2.h>

namespace keldrin::shell::detail {

// Watches the view's key presses and clicks. The caret is held still by stretching GtkSettings'
// "gtk-cursor-blink-time" for the whole program, and given the desktop's cycle back on input;
// a desktop that turned blinking off is left alone.
void stop_caret_blink_when_idle(WebKitWebView* view);

}  // namespace keldrin::shell::detail
