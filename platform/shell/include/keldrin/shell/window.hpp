// A window of the shell: a top-level window hosting one web view. `Window` is a cheap,
// copyable handle; after the native window is gone every operation answers an error.
// All operations must be called on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "keldrin/base/result.hpp"
#include "keldrin/shell/context.hpp"

using GtkWindow = struct _GtkWindow;
using WebKitWebView = struct _WebKitWebView;

namespace keldrin::shell {

namespace detail {
struct WindowState;
}

struct PhysicalSize {
  int width = 0;
  int height = 0;
};

struct PhysicalPosition {
  int x = 0;
  int y = 0;
};

class Window {
 public:
  explicit Window(std::shared_ptr<detail::WindowState> state);

  const std::string& label() const;

  Status show();
  Status hide();
  Status set_focus();
  Status close();  // raises a close request, like the window's close button
  Status minimize();
  Status unminimize();
  Status maximize();
  Status unmaximize();
  Status toggle_maximize();
  // Begins moving the window with the pointer button that is currently pressed.
  Status start_dragging();
  // Minimum content size in logical pixels; nullopt removes the minimum. A size larger than
  // the display is brought down to the display's; one larger than any window can be is
  // refused. Answers the minimum now in force.
  Result<std::optional<LogicalSize>> set_min_size(std::optional<LogicalSize> size);
  Status set_title(std::string_view title);

  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  Result<bool> is_maximized() const;
  Result<bool> is_minimized() const;
  Result<std::optional<LogicalSize>> min_size() const;
  Result<PhysicalSize> inner_size() const;
  Result<PhysicalPosition> outer_position() const;
  Result<double> scale_factor() const;
  Result<std::string> title() const;

  // Runs `script` in the page's main frame; the result is ignored.
  Status eval(std::string_view script);

  // The native objects, for other parts of the platform layer (IPC, menus). Non-owning;
  // null once the window is gone.
  GtkWindow* native_window() const;
  WebKitWebView* native_web_view() const;

  friend bool operator==(const Window& a, const Window& b) { return a.state_ == b.state_; }

 private:
  std::shared_ptr<detail::WindowState> state_;
};

enum class WindowEventKind {
  close_requested,  // may be prevented with WindowEvent::prevent_close
  destroyed,
  focused,
  unfocused,
  resized,
  moved,
};

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Only meaningful for close_requested: the window stays open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};

}  // namespace keldrin::shell
