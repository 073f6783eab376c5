// The drag-region page script in a real web view: which presses ask the window shell for a
// move or a zoom. The shell's bridge is replaced by a recorder, so only the script's own
// decision is under test.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <keldrin/shell/drag_region_script.hpp>
#include <string>

#include "window_test.hpp"

namespace {

using keldrin::test_support::evaluate;
using keldrin::test_support::spin_until;
using keldrin::test_support::wait_for_load;

// The elements differ in one respect each: how the attribute is written, or what makes the element
// interactive. The page's own script puts the recorder in place after the injected script has run,
// so calls are seen only if the bridge is looked up at the time of the press. press() sends a
// synthetic event, by default a first left-button press at (10, 10), and `opts` overrides single
// fields.
constexpr const char* kPage = R"(<!doctype html>
<body style="margin:0">
<div id="strip" data-keldrin-drag-region="true" style="height:56px;width:100%"></div>
<header id="header" data-keldrin-drag-region="true" class="drag-region"
        style="height:56px;display:flex">
  <button id="button" class="no-drag"><span id="label">New</span></button>
  <span id="title">Moments</span>
</header>
<div id="bare" data-keldrin-drag-region>bare</div>
<div id="off" data-keldrin-drag-region="false">off</div>
<button id="marked-button" data-keldrin-drag-region="true">b</button>
<a id="marked-link" href="#x" data-keldrin-drag-region="true">a</a>
<div id="role-switch" role="switch" data-keldrin-drag-region="true">s</div>
<div id="tab-stop" tabindex="0" data-keldrin-drag-region="true">t</div>
<div id="no-tab-stop" tabindex="-1" data-keldrin-drag-region="true">n</div>
<div id="editable" contenteditable data-keldrin-drag-region="true">e</div>
<label><div id="in-label" data-keldrin-drag-region="true">l</div></label>
<script>
window.calls = [];
window.__KELDRIN__ = { invoke(cmd) { window.calls.push(cmd); return Promise.resolve(null); } };
document.getElementById('button').addEventListener('click', () => window.calls.push('click'));
window.press = (id, opts) => {
  const el = document.getElementById(id);
  const init = Object.assign({ bubbles: true, cancelable: true, button: 0, detail: 1,
                               clientX: 10, clientY: 10 }, opts);
  el.dispatchEvent(new MouseEvent(init.type || 'mousedown', init));
};
</script>
</body>)";

// Each test gets a new window and page, so neither recorded calls nor a half-finished double click
// carry over from one test to the next.
class DragRegion : public testing::Test {
 protected:
  void SetUp() override {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The std::string copy provides the terminating null the C call needs. Injection at document
    // start puts the script ahead of the page's own, and the two null lists leave it unrestricted
    // by address.
    WebKitUserScript* script =
        webkit_user_script_new(std::string(keldrin::shell::drag_region_script).c_str(),
                               WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The manager keeps its own reference to the script, so the one from the constructor is
    // released here. The same goes for the manager itself once the view holds it.
    webkit_user_script_unref(script);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The window must be shown: the pointer test needs the view's GdkWindow and real element
    // positions.
    gtk_widget_show_all(window_);
    webkit_web_view_load_html(view_, kPage, "keldrin://localhost/");
    ASSERT_TRUE(wait_for_load(view_, 30));
  }

  // Destroying the window destroys the view inside it.
  void TearDown() override { gtk_widget_destroy(window_); }

  // Runs `script` and answers its value as text.
  std::string eval(const std::string& script) {
    // evaluate() reports a timeout as text, so it is checked here for all callers and not mistaken
    // for a value from the page.
    std::string text = evaluate(view_, script, 30);
    EXPECT_NE(text, "SCRIPT ERROR: timed out");
    return text;
  }

  // The window commands the page asked for since the last call, joined by commas.
  std::string calls_after(const std::string& actions) {
    // The list is cleared in the same script as the actions, so nothing can be recorded in
    // between. The closing 'ok' gives the script a plain string as its value.
    eval("window.calls = []; " + actions + "; 'ok'");
    // invoke is called synchronously from the listeners; one round trip settles the page.
    return eval("window.calls.join(',')");
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

// A press counts only on the marked element itself: the title inside the marked header asks for
// nothing. The attribute without a value means on, "false" means off. Interactive elements refuse
// even when marked, and so does one inside a label; tabindex -1 is not a tab stop, so that element
// still moves the window. Buttons 1 and 2 are the middle and right ones.
TEST_F(DragRegion, PressesThatAskForAMove) {
  struct Case {
    const char* actions;
    const char* calls;
  };
  const std::string move = "plugin:window|start_dragging";
  for (const Case& c : {
           Case{"press('strip')", "plugin:window|start_dragging"},
           Case{"press('header')", "plugin:window|start_dragging"},
           Case{"press('bare')", "plugin:window|start_dragging"},
           Case{"press('no-tab-stop')", "plugin:window|start_dragging"},
           Case{"press('button')", ""},
           Case{"press('label')", ""},
           Case{"press('title')", ""},
           Case{"press('off')", ""},
           Case{"press('marked-button')", ""},
           Case{"press('marked-link')", ""},
           Case{"press('role-switch')", ""},
           Case{"press('tab-stop')", ""},
           Case{"press('editable')", ""},
           Case{"press('in-label')", ""},
           Case{"press('strip', {button: 2})", ""},
           Case{"press('strip', {button: 1})", ""},
       }) {
    // The whole list is compared, so a command sent twice fails as well.
    EXPECT_EQ(calls_after(c.actions), c.calls) << c.actions;
  }
}

// `detail` is the click count. In the still case the first press asks for the move, the second
// press asks for nothing, and the second release, at the same (10, 10), toggles the zoom.
TEST_F(DragRegion, DoubleClickTogglesZoomOnlyWhenReleasedWhereItBegan) {
  const std::string still =
      "press('strip', {detail: 1}); press('strip', {type: 'mouseup', detail: 1});"
      "press('strip', {detail: 2}); press('strip', {type: 'mouseup', detail: 2})";
  EXPECT_EQ(calls_after(still),
            "plugin:window|start_dragging,plugin:window|internal_toggle_maximize");
  // Pressed at x 10 and released at x 30: twenty pixels of travel make it no double click.
  const std::string moved =
      "press('strip', {detail: 2}); press('strip', {type: 'mouseup', detail: 2, clientX: 30})";
  EXPECT_EQ(calls_after(moved), "");
  const std::string on_button =
      "press('button', {detail: 2}); press('button', {type: 'mouseup', detail: 2})";
  EXPECT_EQ(calls_after(on_button), "");
}

// Builds its own events because press() does not give the event back. They must be cancelable, or
// defaultPrevented would stay false whatever the script did.
TEST_F(DragRegion, PressDefaultIsPreventedOnlyOnAMove) {
  EXPECT_EQ(eval("(() => { const e = new MouseEvent('mousedown', {bubbles: true, cancelable: true,"
                 " button: 0, detail: 1}); document.getElementById('strip').dispatchEvent(e);"
                 " return String(e.defaultPrevented); })()"),
            "true");
  EXPECT_EQ(eval("(() => { const e = new MouseEvent('mousedown', {bubbles: true, cancelable: true,"
                 " button: 0, detail: 1}); document.getElementById('button').dispatchEvent(e);"
                 " return String(e.defaultPrevented); })()"),
            "false");
}

// A real button press from the display system, delivered through GTK to the web view.
TEST_F(DragRegion, RealPointerPressOnTheStripAsksForAMoveAndOnAButtonDoesNot) {
  // Presses 3 pixels inside the element's left edge at half its height and gives what the page
  // recorded. For the strip, 56 pixels high at the top left corner, that is (3, 28).
  const auto press_at = [&](const std::string& id) {
    const std::string rect = eval("(() => { const r = document.getElementById('" + id +
                                  "').getBoundingClientRect(); return Math.round(r.left + 3) + ','"
                                  " + Math.round(r.top + r.height / 2); })()");
    const auto comma = rect.find(',');
    const double x = std::stod(rect.substr(0, comma));
    const double y = std::stod(rect.substr(comma + 1));
    eval("window.calls = []; 'ok'");
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view_));
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target));
    // The release is needed too, as the page gets a click only after both.
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      // gdk_event_free() drops the event's reference to its window, so the event must hold one of
      // its own.
      event->button.window = GDK_WINDOW(g_object_ref(target));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.button = 1;
      // A hand-made event has no device, and GTK looks for one when it delivers pointer events.
      gdk_event_set_device(event, gdk_seat_get_pointer(seat));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    std::string calls;
    // The page runs in a separate web process and may record the call after gtk_main_do_event()
    // has returned, hence the polling. If nothing comes within the limit, the result is empty.
    spin_until(
        [&] {
          calls = eval("window.calls.join(',')");
          return !calls.empty();
        },
        30);
    return calls;
  };
  EXPECT_EQ(press_at("strip"), "plugin:window|start_dragging");
  // The button runs its own action and the window is not moved.
  EXPECT_EQ(press_at("button"), "click");
}

}  // namespace
