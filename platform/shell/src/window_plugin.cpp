/*
 * Answers the page's questions and requests about a window through GTK and GDK, as a plugin made
 * of named commands. Apart from the window listing, each command is a row in a constant table, and
 * a shared runner finds the window, its native handle and its scale before calling the row's
 * function. That function replies through the call's responder, with a value or an error text. GDK
 * measures in logical units, so sizes and positions read from it here are multiplied by the scale
 * before they go to the page, and a point coming from the page is divided by it.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include "keldrin/shell/router.hpp"
#include "plugins.hpp"

namespace keldrin::shell::detail {
namespace {

using nlohmann::json;

// The window a command names by `label`, or else the calling window.
Result<Window> target_window(AppHandle& app, const PageCall& call) {
  // A missing label and an explicit null both mean the calling window. A label of another kind
  // goes through read_string_arg, whose error becomes the reply instead of a silent fall back to
  // the caller.
  const json& args = args_of(call);
  std::string label = call.window;
  if (args.contains("label") && !args["label"].is_null()) {
    auto named = read_string_arg(call, "label");
    if (!named.ok()) return make_error(named.error());
    label = named.value();
  }
  if (auto w = app.get_window(label)) return *w;
  return make_error("window not found: " + label);
}

json size_json(int width, int height) {
  return {{"width", width}, {"height", height}};
}
json position_json(int x, int y) {
  return {{"x", x}, {"y", y}};
}

// Reads a size argument: {"Logical": {width, height}}, {"Physical": {...}} or null.
Result<std::optional<LogicalSize>> size_arg(const PageCall& call, double scale) {
  // Three outcomes must stay distinct: an absent or null argument gives an empty optional inside a
  // successful result, a well-formed size gives a filled one, and anything else gives an error.
  // Callers therefore check ok() first and only then whether there is a size.
  const json& args = args_of(call);
  const std::string& command = call.command;
  const char* key = "value";
  if (!args.contains(key) || args[key].is_null()) {
    return std::optional<LogicalSize>{};
  }
  const json& v = args[key];
  // Logical is tried first, so it wins if an object carries both keys. A value that is not an
  // object matches neither kind and falls through to the error after the loop.
  for (const char* kind : {"Logical", "Physical"}) {
    if (!v.is_object() || !v.contains(kind)) continue;
    const json& s = v[kind];
    if (!s.is_object() || !s.contains("width") || !s.contains("height") ||
        !s["width"].is_number() || !s["height"].is_number()) {
      return make_error(invalid_arg(key, command, "expected a width and a height"));
    }
    double w = s["width"].get<double>();
    double h = s["height"].get<double>();
    // Zero passes this check; only negative and non-finite numbers are refused, before any
    // division.
    if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0) {
      return make_error(
          invalid_arg(key, command, "width and height must be finite and not negative"));
    }
    // Physical pixels become logical units here: 800 by 600 at scale 2 gives 400 by 300. The test
    // on scale prevents a division by zero.
    if (std::string_view(kind) == "Physical" && scale > 0) {
      w /= scale;
      h /= scale;
    }
    return std::optional<LogicalSize>(LogicalSize{w, h});
  }
  return make_error(invalid_arg(key, command, "expected a Logical or Physical size"));
}

// The state belongs to the GDK window, which exists only once the widget is realised, so before
// that the answer is false for any state asked about.
bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* gdk = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  return gdk != nullptr && (gdk_window_get_state(gdk) & state) != 0;
}

json monitor_json(GdkMonitor* monitor) {
  // A null monitor becomes JSON null, which lets callers pass on a GDK lookup that found nothing
  // without checking it themselves.
  if (monitor == nullptr) return nullptr;
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // Geometry and work area are in logical units, so each number is multiplied by this monitor's
  // own factor, not the window's: a 1920 by 1080 geometry at factor 2 is reported as 3840 by 2160.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model != nullptr ? json(model) : json(nullptr)},
          {"size", size_json(geometry.width * scale, geometry.height * scale)},
          {"position", position_json(geometry.x * scale, geometry.y * scale)},
          {"scaleFactor", scale},
          {"workArea",
           {{"position", position_json(work.x * scale, work.y * scale)},
            {"size", size_json(work.width * scale, work.height * scale)}}}};
}

GdkDisplay* display_of(GtkWindow* window) {
  return window != nullptr ? gtk_widget_get_display(GTK_WIDGET(window)) : gdk_display_get_default();
}

GdkMonitor* primary_monitor(GdkDisplay* display) {
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  // A display without a designated primary (a bare X server) still has a first one.
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// Turns a Result into exactly one reply. Unit carries no value and is answered with null; the
// compile-time branch means json is never built from a Unit.
template <class T>
void answer(PageCall& call, const Result<T>& r) {
  if (!r.ok()) return call.responder.reject(r.error());
  if constexpr (std::is_same_v<T, Unit>) {
    call.responder.resolve(nullptr);
  } else {
    call.responder.resolve(json(r.value()));
  }
}

// What a window command gets: the call, the window it acts on, its native window and the
// window's scale factor.
struct Target {
  // The two references are borrowed from run_window_command's caller and its local variables, so a
  // Target is valid only while the command function runs and must not be kept for a later
  // callback.
  PageCall& call;
  Window& window;
  GtkWindow* native;
  double scale;
  int int_scale() const { return static_cast<int>(std::lround(scale)); }
};

using WindowCommand = void (*)(AppHandle&, Target&);

// GTK's getters return gboolean, which is an int. Passing through a bool parameter makes the page
// receive true or false instead of 1 or 0.
void reply_bool(Target& t, bool value) {
  t.call.responder.resolve(value);
}

// Null until the window is realised, so callers must test the result. The native window itself was
// already checked by run_window_command.
GdkWindow* gdk_of(Target& t) {
  return gtk_widget_get_window(GTK_WIDGET(t.native));
}

// The commands that act on one window; every other command of the window plugin either
// needs no window or is not available here.
constexpr std::pair<std::string_view, WindowCommand> kWindowCommands[] = {
    {"set_min_size",
     [](AppHandle&, Target& t) {
       auto size = size_arg(t.call, t.scale);
       if (!size.ok()) return t.call.responder.reject(size.error());
       // The answer is the minimum in force, which the display may have made smaller.
       auto applied = t.window.set_min_size(size.value());
       if (!applied.ok()) {
         return t.call.responder.reject(invalid_arg("value", t.call.command, applied.error()));
       }
       // An empty optional here means no minimum is in force, and the page gets null.
       const auto& in_force = applied.value();
       t.call.responder.resolve(in_force
                                    ? json{{"width", in_force->width}, {"height", in_force->height}}
                                    : json(nullptr));
     }},
    {"start_dragging", [](AppHandle&, Target& t) { answer(t.call, t.window.start_dragging()); }},
    {"internal_toggle_maximize",
     [](AppHandle&, Target& t) {
       // The drag region's double click: only a window that may be resized is zoomed.
       if (!gtk_window_get_resizable(t.native)) return t.call.responder.resolve(nullptr);
       answer(t.call, t.window.toggle_maximize());
     }},
    {"title", [](AppHandle&, Target& t) { answer(t.call, t.window.title()); }},
    {"scale_factor", [](AppHandle&, Target& t) { answer(t.call, t.window.scale_factor()); }},
    {"is_visible", [](AppHandle&, Target& t) { answer(t.call, t.window.is_visible()); }},
    {"is_focused", [](AppHandle&, Target& t) { answer(t.call, t.window.is_focused()); }},
    {"is_maximized", [](AppHandle&, Target& t) { answer(t.call, t.window.is_maximized()); }},
    {"is_minimized", [](AppHandle&, Target& t) { answer(t.call, t.window.is_minimized()); }},
    {"is_fullscreen",
     [](AppHandle&, Target& t) {
       reply_bool(t, has_state(t.native, GDK_WINDOW_STATE_FULLSCREEN));
     }},
    {"is_always_on_top",
     [](AppHandle&, Target& t) { reply_bool(t, has_state(t.native, GDK_WINDOW_STATE_ABOVE)); }},
    {"is_decorated",
     [](AppHandle&, Target& t) { reply_bool(t, gtk_window_get_decorated(t.native)); }},
    {"is_closable",
     [](AppHandle&, Target& t) { reply_bool(t, gtk_window_get_deletable(t.native)); }},
    {"is_resizable",
     [](AppHandle&, Target& t) { reply_bool(t, gtk_window_get_resizable(t.native)); }},
    {"is_maximizable",
     [](AppHandle&, Target& t) { reply_bool(t, gtk_window_get_resizable(t.native)); }},
    // The window manager always offers to minimise a normal window.
    {"is_minimizable", [](AppHandle&, Target& t) { reply_bool(t, true); }},
    {"is_enabled",
     [](AppHandle&, Target& t) { reply_bool(t, gtk_widget_get_sensitive(GTK_WIDGET(t.native))); }},
    {"theme",
     [](AppHandle&, Target& t) {
       // g_object_get writes through a pointer to a gboolean, so this must not be a bool, which is
       // smaller. The argument list has to end with a null pointer.
       gboolean dark = FALSE;
       g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                    nullptr);
       t.call.responder.resolve(dark ? "dark" : "light");
     }},
    {"inner_size",
     [](AppHandle&, Target& t) {
       auto size = t.window.inner_size();
       if (!size.ok()) return t.call.responder.reject(size.error());
       t.call.responder.resolve(size_json(size.value().width, size.value().height));
     }},
    {"outer_size",
     [](AppHandle&, Target& t) {
       GdkWindow* gdk = gdk_of(t);
       if (gdk == nullptr)
         return t.call.responder.reject("window not realised: " + t.window.label());
       // Frame extents include the window manager's title bar and borders, unlike the inner size.
       GdkRectangle frame{};
       gdk_window_get_frame_extents(gdk, &frame);
       t.call.responder.resolve(
           size_json(frame.width * t.int_scale(), frame.height * t.int_scale()));
     }},
    {"outer_position",
     [](AppHandle&, Target& t) {
       auto p = t.window.outer_position();
       if (!p.ok()) return t.call.responder.reject(p.error());
       t.call.responder.resolve(position_json(p.value().x, p.value().y));
     }},
    {"inner_position",
     [](AppHandle&, Target& t) {
       GdkWindow* gdk = gdk_of(t);
       if (gdk == nullptr)
         return t.call.responder.reject("window not realised: " + t.window.label());
       int x = 0;
       int y = 0;
       // The origin is that of the GDK window in root coordinates, without the window manager's
       // frame.
       gdk_window_get_origin(gdk, &x, &y);
       t.call.responder.resolve(position_json(x * t.int_scale(), y * t.int_scale()));
     }},
    {"cursor_position",
     [](AppHandle&, Target& t) {
       GdkSeat* seat = gdk_display_get_default_seat(display_of(t.native));
       GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
       if (pointer == nullptr) return t.call.responder.reject("no pointer device");
       int x = 0;
       int y = 0;
       gdk_device_get_position(pointer, nullptr, &x, &y);
       t.call.responder.resolve(position_json(x * t.int_scale(), y * t.int_scale()));
     }},
    {"available_monitors",
     [](AppHandle&, Target& t) {
       GdkDisplay* display = display_of(t.native);
       // Starting from an explicit array makes a display without monitors answer an empty list and
       // not null.
       json monitors = json::array();
       for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
         monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
       }
       t.call.responder.resolve(monitors);
     }},
    {"primary_monitor",
     [](AppHandle&, Target& t) {
       t.call.responder.resolve(monitor_json(primary_monitor(display_of(t.native))));
     }},
    {"current_monitor",
     [](AppHandle&, Target& t) {
       // An unrealised window is on no monitor yet, so this answers null where the position and
       // size commands reject.
       GdkWindow* gdk = gdk_of(t);
       t.call.responder.resolve(gdk != nullptr ? monitor_json(gdk_display_get_monitor_at_window(
                                                     display_of(t.native), gdk))
                                               : json(nullptr));
     }},
    {"monitor_from_point",
     [](AppHandle&, Target& t) {
       const json& args = args_of(t.call);
       if (!args.contains("x") || !args.contains("y") || !args["x"].is_number() ||
           !args["y"].is_number()) {
         return t.call.responder.reject(
             invalid_arg("x", t.call.command, "expected numbers x and y"));
       }
       // The page sends physical pixels and GDK looks up logical ones: x = 3000 at scale 2 is
       // looked up at 1500. The scale is never zero here, because run_window_command replaces an
       // unusable one with 1.
       const int x = static_cast<int>(std::lround(args["x"].get<double>() / t.scale));
       const int y = static_cast<int>(std::lround(args["y"].get<double>() / t.scale));
       t.call.responder.resolve(
           monitor_json(gdk_display_get_monitor_at_point(display_of(t.native), x, y)));
     }},
};

// Every table command passes through here, so the functions in the table can rely on a non-null
// native window and a positive scale. Any failure before that rejects the call, and the command is
// not run.
void run_window_command(AppHandle& app, PageCall& call, WindowCommand command) {
  auto target = target_window(app, call);
  if (!target.ok()) return call.responder.reject(target.error());
  // This refers into the local result above, which must therefore outlive the command call.
  Window& window = target.value();
  GtkWindow* native = window.native_window();
  if (native == nullptr) return call.responder.reject("window not found: " + window.label());
  auto scale = window.scale_factor();
  // A failed or non-positive scale does not fail the command; it goes on with 1, leaving
  // coordinates unconverted.
  Target t{call, window, native, scale.ok() && scale.value() > 0 ? scale.value() : 1.0};
  command(app, t);
}

}  // namespace

Plugin window_plugin() {
  Plugin plugin;
  plugin.name = "window";
  // Registered apart from the table because it acts on no single window and so must not fail when
  // a target cannot be found.
  plugin.commands.emplace_back("get_all_windows", [](AppHandle& app, PageCall& call) {
    json labels = json::array();
    for (const Window& w : app.windows()) labels.push_back(w.label());
    call.responder.resolve(labels);
  });
  for (const auto& [name, command] : kWindowCommands) {
    // The function pointer is captured by value under its own name, so the handler does not depend
    // on the loop's variables after registration. A new row in the table is registered without any
    // change here.
    plugin.commands.emplace_back(std::string(name),
                                 [command = command](AppHandle& app, PageCall& call) {
                                   run_window_command(app, call, command);
                                 });
  }
  return plugin;
}

}  // namespace keldrin::shell::detail
