// Windows: a GTK top-level without the system title bar, holding the web view with the
// three window buttons drawn over its top-left corner.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app_state.hpp"
#include "caret_blink.hpp"

namespace keldrin::shell {

using detail::WindowState;

namespace detail {
namespace {

// The buttons' row matches the page's 60 x 14 placeholder: three 12 px circles with 8 px
// gaps. The inset's x is the row's left edge; its y lies 2 px below the circles' centre line,
// so the configured 30 centres them at 28 px, the middle of the page's 56 px header strip,
// where the page centres its placeholder and its header buttons.
constexpr int kButtonRowWidth = 60;
constexpr int kButtonRowHeight = 14;
constexpr int kInsetBelowCentre = 2;

constexpr const char* kButtonCss = R"css(
.keldrin-window-buttons { padding: 1px 4px; }
.keldrin-window-buttons button {
  min-width: 12px; min-height: 12px; padding: 0; margin: 0; border: none;
  border-radius: 50%; box-shadow: none; background-image: none;
}
.keldrin-window-buttons button.close { background-color: #ff5f57; }
.keldrin-window-buttons button.minimise { background-color: #febc2e; }
.keldrin-window-buttons button.zoom { background-color: #28c840; }
.keldrin-window-buttons button:hover { opacity: 0.8; }
.keldrin-window-buttons:backdrop button { background-color: #4a4a4a; }
)css";

std::string hex_colour(const Rgba& c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "rgba(%u,%u,%u,%.3f)", c.r, c.g, c.b, c.a / 255.0);
  return buf;
}

void add_css(GtkWidget* widget, const std::string& css) {
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GtkWidget* window_button(const char* style_class, const char* tooltip, GCallback on_click,
                         GtkWindow* window, const std::string& css) {
  GtkWidget* button = gtk_button_new();
  gtk_widget_set_size_request(button, 12, 12);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  gtk_widget_set_can_focus(button, FALSE);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_style_context_add_class(gtk_widget_get_style_context(button), style_class);
  add_css(button, css);
  g_signal_connect_swapped(button, "clicked", on_click, window);
  return button;
}

GtkWidget* window_buttons(GtkWindow* window, const LogicalPosition& inset) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_style_context_add_class(gtk_widget_get_style_context(row), "keldrin-window-buttons");
  add_css(row, kButtonCss);
  gtk_widget_set_size_request(row, kButtonRowWidth, kButtonRowHeight);
  gtk_widget_set_halign(row, GTK_ALIGN_START);
  gtk_widget_set_valign(row, GTK_ALIGN_START);
  gtk_widget_set_margin_start(row, static_cast<int>(std::lround(inset.x)));
  gtk_widget_set_margin_top(row, std::max(0, static_cast<int>(std::lround(inset.y)) -
                                                 kInsetBelowCentre - kButtonRowHeight / 2));
  gtk_box_pack_start(
      GTK_BOX(row),
      window_button("close", "Close", G_CALLBACK(gtk_window_close), window, kButtonCss), FALSE,
      FALSE, 0);
  gtk_box_pack_start(
      GTK_BOX(row),
      window_button("minimise", "Minimise", G_CALLBACK(gtk_window_iconify), window, kButtonCss),
      FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row),
                     window_button("zoom", "Zoom", G_CALLBACK(+[](GtkWindow* w) {
                                     if (gtk_window_is_maximized(w)) {
                                       gtk_window_unmaximize(w);
                                     } else {
                                       gtk_window_maximize(w);
                                     }
                                   }),
                                   window, kButtonCss),
                     FALSE, FALSE, 0);
  return row;
}

// A page whose web process died is loaded again up to this many times in a row; when it dies
// once more the window stays down and says so, since another load would only fail again.
constexpr int kPageReloads = 3;
// A page that has run this long since it was loaded again is no longer failing in a row.
constexpr guint kSteadyPageMs = 60'000;
// How long the notice of a reload stays once the page is back.
constexpr guint kNoticeMs = 10'000;

constexpr const char* kNoticeCss = R"css(
.keldrin-page-notice {
  background-color: #252525; color: #ffffff; border-radius: 12px; padding: 10px 12px 10px 16px;
  box-shadow: 0 4px 12px rgba(0, 0, 0, 0.35); font-size: 13px;
}
.keldrin-page-notice button {
  background-image: none; background-color: #ffffff; color: #000000; border: none;
  border-radius: 9999px; padding: 4px 14px; box-shadow: none; text-shadow: none;
}
.keldrin-page-notice button label { color: #000000; }
)css";

void end_notice(WindowState& w) {
  if (w.notice_timer != 0) g_source_remove(w.notice_timer);
  w.notice_timer = 0;
  if (w.notice != nullptr) gtk_widget_destroy(w.notice);
  w.notice = nullptr;
}

// Says `text` over the page, with one button; a notice that `stays` sits in the middle of the
// window, another at its foot until it is dismissed or has been read.
void show_notice(WindowState& w, const std::string& text, const char* button_text,
                 void (*on_button)(WindowState*), bool stays) {
  end_notice(w);
  if (w.overlay == nullptr) return;
  GtkWidget* notice = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
  gtk_widget_set_name(notice, "keldrin-page-notice");
  gtk_style_context_add_class(gtk_widget_get_style_context(notice), "keldrin-page-notice");
  add_css(notice, kNoticeCss);
  gtk_widget_set_halign(notice, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(notice, stays ? GTK_ALIGN_CENTER : GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(notice, stays ? 0 : 24);
  gtk_widget_set_margin_start(notice, 24);
  gtk_widget_set_margin_end(notice, 24);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_box_pack_start(GTK_BOX(notice), label, FALSE, FALSE, 0);
  GtkWidget* button = gtk_button_new_with_label(button_text);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  add_css(button, kNoticeCss);
  g_signal_connect_swapped(button, "clicked", G_CALLBACK(on_button), &w);
  gtk_box_pack_end(GTK_BOX(notice), button, FALSE, FALSE, 0);
  gtk_overlay_add_overlay(w.overlay, notice);
  gtk_widget_show_all(notice);
  w.notice = notice;
}

void load_page_again(WindowState* w) {
  end_notice(*w);
  if (w->web_view != nullptr) webkit_web_view_reload(w->web_view);
}

// The web process of the page is gone (a crash, or the system ended it for its memory): the
// page is loaded again, and keeps what it had not saved in its own storage, unless it has
// already failed like this several times in a row.
void on_web_process_gone(WindowState& w) {
  if (w.steady_timer != 0) g_source_remove(w.steady_timer);
  w.steady_timer = 0;
  const std::string& name = w.settings.title;
  if (w.page_reloads >= kPageReloads) {
    show_notice(
        w, name + " stopped unexpectedly several times in a row, so it was not opened again.",
        "Try Again",
        [](WindowState* state) {
          state->page_reloads = 0;
          load_page_again(state);
        },
        true);
    return;
  }
  ++w.page_reloads;
  load_page_again(&w);
  // The page journals typing a fraction of a second behind the keys: the notice promises no more.
  show_notice(
      w,
      name +
          " stopped unexpectedly and was opened again. Changes not yet saved are kept, except "
          "perhaps the last keys typed.",
      "OK", [](WindowState* state) { end_notice(*state); }, false);
}

void on_page_loaded(WindowState& w) {
  if (w.page_reloads == 0) return;
  if (w.steady_timer != 0) g_source_remove(w.steady_timer);
  w.steady_timer = g_timeout_add(
      kSteadyPageMs,
      [](gpointer d) -> gboolean {
        auto& state = *static_cast<WindowState*>(d);
        state.steady_timer = 0;
        state.page_reloads = 0;
        return G_SOURCE_REMOVE;
      },
      &w);
  if (w.notice != nullptr && w.notice_timer == 0 &&
      gtk_widget_get_valign(w.notice) == GTK_ALIGN_END) {
    w.notice_timer = g_timeout_add(
        kNoticeMs,
        [](gpointer d) -> gboolean {
          auto& state = *static_cast<WindowState*>(d);
          state.notice_timer = 0;
          end_notice(state);
          return G_SOURCE_REMOVE;
        },
        &w);
  }
}

std::shared_ptr<AppState> app_of(WindowState& w) {
  return w.app.lock();
}

void emit(WindowState& w, WindowEventKind kind, bool* prevented = nullptr) {
  auto app = app_of(w);
  if (!app) return;
  WindowEvent event(kind);
  app->emit_window_event(w, event);
  if (prevented) *prevented = event.close_prevented();
}

void show_now(WindowState& w) {
  if (w.show_fallback != 0) {
    g_source_remove(w.show_fallback);
    w.show_fallback = 0;
  }
  if (w.shown_once || w.window == nullptr) return;
  w.shown_once = true;
  if (!w.settings.visible) return;
  gtk_widget_show(GTK_WIDGET(w.window));
  if (w.settings.focus) gtk_window_present(w.window);
}

// GDK makes no native window wider or taller than this (X11's coordinate range): past it GDK
// warns, refuses, and the web process dies trying to draw a surface of that size.
constexpr int kLargestWindow = 32767;

// The largest content the window's display can show: the monitor the window is on (the first
// one before it is shown) less what the window draws around its content, such as the
// menubar. A minimum past it would make the window larger than the screen, and every pixel
// of it costs memory in both processes for nothing anyone can see.
std::optional<LogicalSize> largest_content(const WindowState& w) {
  GtkWidget* window = GTK_WIDGET(w.window);
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkWindow* surface = gtk_widget_get_window(window);
  GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                           : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle screen{};
  gdk_monitor_get_geometry(monitor, &screen);
  int around_width = 0;
  int around_height = 0;
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(w.window));
  if (content != nullptr && gtk_widget_get_realized(content)) {
    // Both from the same layout, so a resize under way cannot set one against the other; a
    // shadow drawn by the window itself counts too, which errs on the small side.
    around_width = std::max(
        0, gtk_widget_get_allocated_width(window) - gtk_widget_get_allocated_width(content));
    around_height = std::max(
        0, gtk_widget_get_allocated_height(window) - gtk_widget_get_allocated_height(content));
  }
  return LogicalSize{static_cast<double>(std::max(1, screen.width - around_width)),
                     static_cast<double>(std::max(1, screen.height - around_height))};
}

std::string size_text(const LogicalSize& size) {
  char text[96];
  std::snprintf(text, sizeof text, "%.0f x %.0f", size.width, size.height);
  return text;
}

// The minimum content size the window can take for `asked`: past the largest window GDK can
// make it is refused, past the display it is brought down to what the display shows.
Result<LogicalSize> fit_min_size(const WindowState& w, LogicalSize asked) {
  const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(w.window)));
  const double largest = static_cast<double>(kLargestWindow) / scale;
  if (asked.width > largest || asked.height > largest) {
    return make_error("a minimum size of " + size_text(asked) +
                      " is larger than the largest window possible (" +
                      size_text({largest, largest}) + ")");
  }
  if (const auto display = largest_content(w)) {
    asked.width = std::min(asked.width, display->width);
    asked.height = std::min(asked.height, display->height);
  }
  return LogicalSize{std::round(asked.width), std::round(asked.height)};
}

void apply_min_size(WindowState& w) {
  if (w.window == nullptr) return;
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(w.window));
  const auto size = w.min_size.value_or(LogicalSize{-1, -1});
  gtk_widget_set_size_request(content, static_cast<int>(std::lround(size.width)),
                              static_cast<int>(std::lround(size.height)));
}

}  // namespace

Result<std::shared_ptr<WindowState>> create_window(AppState& app, const WindowSettings& settings) {
  if (app.windows.contains(settings.label)) {
    return make_error("a window with the label `" + settings.label + "` already exists");
  }
  auto state = std::make_shared<WindowState>();
  state->settings = settings;
  state->app = app.weak_from_this();
  state->min_size = settings.min_size;

  GtkWidget* window = gtk_application_window_new(app.application.get());
  state->window = GTK_WINDOW(window);
  gtk_window_set_title(state->window, settings.title.c_str());
  gtk_window_set_default_size(state->window, static_cast<int>(std::lround(settings.size.width)),
                              static_cast<int>(std::lround(settings.size.height)));
  gtk_window_set_resizable(state->window, settings.resizable);
  gtk_window_set_deletable(state->window, settings.closable);
  if (settings.center) gtk_window_set_position(state->window, GTK_WIN_POS_CENTER);
  if (app.context.default_window_icon.rgba != nullptr) {
    constexpr int size = WindowIcon::size;
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_data(app.context.default_window_icon.rgba->data(), GDK_COLORSPACE_RGB,
                                 TRUE, 8, size, size, size * 4, nullptr, nullptr);
    gtk_window_set_icon(state->window, icon);
    // Also the icon of the dialogs the program opens (About, the file chooser).
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  const bool overlay_title_bar = settings.title_bar_style != TitleBarStyle::visible;
  if (overlay_title_bar || !settings.decorations) {
    // An empty title bar of our own: the window keeps its frame, shadow and resize edges,
    // and the page reaches the top edge.
    GtkWidget* no_title_bar = gtk_event_box_new();
    gtk_widget_set_size_request(no_title_bar, -1, 0);
    gtk_window_set_titlebar(state->window, no_title_bar);
    gtk_widget_hide(no_title_bar);
  }
  if (settings.background_color) {
    add_css(window, "window, window.background { background-color: " +
                        hex_colour(*settings.background_color) + "; }");
  }

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  install_page_extensions(app, state, content.get());
  // Whether a driver may control the view is fixed when the view is made.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                            app.web_context.get(), "user-content-manager",
                                            content.get(), "is-controlled-by-automation",
                                            static_cast<gboolean>(app.automation), nullptr));
  if (app.automation) end_with_automated_view(app, view);
  state->web_view = view;
  stop_caret_blink_when_idle(view);
  state->bridge = std::make_unique<IpcBridge>(view, settings.label, app.router);
  WebKitSettings* web = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(web, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(web, FALSE);
  if (settings.background_color) {
    const auto& c = *settings.background_color;
    const GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
  }

  GtkWidget* overlay = gtk_overlay_new();
  state->overlay = GTK_OVERLAY(overlay);
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  if (overlay_title_bar && settings.window_button_inset) {
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay),
                            window_buttons(state->window, *settings.window_button_inset));
  }
  gtk_container_add(GTK_CONTAINER(window), overlay);
  apply_min_size(*state);
  gtk_widget_show_all(overlay);

  auto* raw = state.get();  // the signals die with the window, before the state does
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) {
                     bool prevented = false;
                     emit(*static_cast<WindowState*>(d), WindowEventKind::close_requested,
                          &prevented);
                     return static_cast<gboolean>(prevented);
                   }),
                   raw);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     auto& w = *static_cast<WindowState*>(d);
                     for (guint* timer : {&w.show_fallback, &w.notice_timer, &w.steady_timer}) {
                       if (*timer != 0) g_source_remove(*timer);
                       *timer = 0;
                     }
                     w.notice = nullptr;
                     w.overlay = nullptr;
                     w.bridge.reset();  // while its web view still exists
                     w.window = nullptr;
                     w.web_view = nullptr;
                     emit(w, WindowEventKind::destroyed);
                   }),
                   raw);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) {
                     emit(*static_cast<WindowState*>(d), WindowEventKind::focused);
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) {
                     emit(*static_cast<WindowState*>(d), WindowEventKind::unfocused);
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(window, "configure-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer d) {
                     emit(*static_cast<WindowState*>(d), WindowEventKind::resized);
                     return FALSE;
                   }),
                   raw);
  // The window appears as soon as no unpainted white can show in it: with a background colour
  // (the page's own), once the page's document arrives, since until its first frame the view
  // draws that colour; without one, once the page has loaded. Waiting for the whole load when
  // it is not needed holds the first frame back behind every font and script. A page that takes
  // long still gets its window after a second.
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                     auto& w = *static_cast<WindowState*>(d);
                     const WebKitLoadEvent shown_at =
                         w.settings.background_color ? WEBKIT_LOAD_COMMITTED : WEBKIT_LOAD_FINISHED;
                     if (e == shown_at) show_now(w);
                     if (e == WEBKIT_LOAD_FINISHED) on_page_loaded(w);
                   }),
                   raw);
  g_signal_connect(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer d) {
        // Ended on purpose by the program: nothing to recover from.
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        on_web_process_gone(*static_cast<WindowState*>(d));
      }),
      raw);
  state->show_fallback = g_timeout_add(
      1000,
      [](gpointer d) -> gboolean {
        auto& w = *static_cast<WindowState*>(d);
        w.show_fallback = 0;
        show_now(w);
        return G_SOURCE_REMOVE;
      },
      raw);

  app.windows.emplace(settings.label, state);
  const std::string address = std::string(private_origin) + "/" + settings.url;
  webkit_web_view_load_uri(view, address.c_str());
  if (settings.theme) {
    // GTK picks the variant for the whole application; the menubar and its drop-downs are
    // drawn on this window's colour, so they have to match the page rather than the desktop.
    // Switching it parses the whole theme again (about 25 ms at start), so it comes after the
    // load has begun: the web process starts meanwhile, and the window is not shown before
    // the page's document arrives, so it never draws in the other variant.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 static_cast<gboolean>(*settings.theme == Theme::dark), nullptr);
  }
  return state;
}

}  // namespace detail

// ---- Window -----------------------------------------------------------------------------

namespace {
const char* kGone = "the window is gone";
}

Window::Window(std::shared_ptr<WindowState> state) : state_(std::move(state)) {}

const std::string& Window::label() const {
  return state_->settings.label;
}

#define KELDRIN_WINDOW_OR_FAIL() \
  GtkWindow* w = state_->window; \
  if (w == nullptr) return make_error(kGone)

Status Window::show() {
  KELDRIN_WINDOW_OR_FAIL();
  state_->shown_once = true;
  gtk_widget_show(GTK_WIDGET(w));
  return ok_status();
}
Status Window::hide() {
  KELDRIN_WINDOW_OR_FAIL();
  gtk_widget_hide(GTK_WIDGET(w));
  return ok_status();
}
Status Window::set_focus() {
  KELDRIN_WINDOW_OR_FAIL();
  gtk_window_present(w);
  return ok_status();
}
Status Window::close() {
  KELDRIN_WINDOW_OR_FAIL();
  gtk_window_close(w);
  return ok_status();
}
Status Window::minimize() {
  KELDRIN_WINDOW_OR_FAIL();
  gtk_window_iconify(w);
  return ok_status();
}
Status Window::unminimize() {
  KELDRIN_WINDOW_OR_FAIL();
  gtk_window_deiconify(w);
  return ok_status();
}
Status Window::maximize() {
  KELDRIN_WINDOW_OR_FAIL();
  gtk_window_maximize(w);
  return ok_status();
}
Status Window::unmaximize() {
  KELDRIN_WINDOW_OR_FAIL();
  gtk_window_unmaximize(w);
  return ok_status();
}
Status Window::toggle_maximize() {
  KELDRIN_WINDOW_OR_FAIL();
  if (gtk_window_is_maximized(w)) {
    gtk_window_unmaximize(w);
  } else {
    gtk_window_maximize(w);
  }
  return ok_status();
}
Status Window::start_dragging() {
  KELDRIN_WINDOW_OR_FAIL();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return make_error("no pointer device");
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(w, 1, x, y, gtk_get_current_event_time());
  return ok_status();
}
Result<std::optional<LogicalSize>> Window::set_min_size(std::optional<LogicalSize> size) {
  KELDRIN_WINDOW_OR_FAIL();
  if (size) {
    auto fitted = detail::fit_min_size(*state_, *size);
    if (!fitted.ok()) return make_error(fitted.error());
    size = fitted.value();
  }
  state_->min_size = size;
  detail::apply_min_size(*state_);
  return size;
}
Status Window::set_title(std::string_view title) {
  KELDRIN_WINDOW_OR_FAIL();
  gtk_window_set_title(w, std::string(title).c_str());
  return ok_status();
}
Result<bool> Window::is_visible() const {
  KELDRIN_WINDOW_OR_FAIL();
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w)));
}
Result<bool> Window::is_focused() const {
  KELDRIN_WINDOW_OR_FAIL();
  return static_cast<bool>(gtk_window_is_active(w));
}
Result<bool> Window::is_maximized() const {
  KELDRIN_WINDOW_OR_FAIL();
  return static_cast<bool>(gtk_window_is_maximized(w));
}
Result<bool> Window::is_minimized() const {
  KELDRIN_WINDOW_OR_FAIL();
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w));
  return surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}
Result<std::optional<LogicalSize>> Window::min_size() const {
  KELDRIN_WINDOW_OR_FAIL();
  return state_->min_size;
}
Result<PhysicalSize> Window::inner_size() const {
  KELDRIN_WINDOW_OR_FAIL();
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(w));
  const int scale = gtk_widget_get_scale_factor(content);
  return PhysicalSize{gtk_widget_get_allocated_width(content) * scale,
                      gtk_widget_get_allocated_height(content) * scale};
}
Result<PhysicalPosition> Window::outer_position() const {
  KELDRIN_WINDOW_OR_FAIL();
  int x = 0, y = 0;
  gtk_window_get_position(w, &x, &y);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  return PhysicalPosition{x * scale, y * scale};
}
Result<double> Window::scale_factor() const {
  KELDRIN_WINDOW_OR_FAIL();
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
}
Result<std::string> Window::title() const {
  KELDRIN_WINDOW_OR_FAIL();
  const char* t = gtk_window_get_title(w);
  return std::string(t ? t : "");
}
Status Window::eval(std::string_view script) {
  if (state_->web_view == nullptr) return make_error(kGone);
  webkit_web_view_evaluate_javascript(state_->web_view, script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return ok_status();
}

#undef KELDRIN_WINDOW_OR_FAIL

GtkWindow* Window::native_window() const {
  return state_->window;
}
WebKitWebView* Window::native_web_view() const {
  return state_->web_view;
}

}  // namespace keldrin::shell
