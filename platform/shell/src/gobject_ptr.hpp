// Owning pointers for GLib/GTK objects and memory.
#pragma once

#include <glib-object.h>

#include <memory>

namespace keldrin::shell::detail {

// Deleters that let std::unique_ptr release what GLib allocated, each with the matching call.
// unique_ptr skips them for null, and the pointer given to it must be one the holder owns.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace keldrin::shell::detail
