// Renders the menu model as the GtkApplication's menubar. Every item becomes an action of the
// application ("app.std-<name>" for standard items, "app.item-<n>" for the program's own), so
// its accelerator works in every window of the application.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <keldrin/shell/menu.hpp>
#include <memory>
#include <string>
#include <vector>

namespace keldrin::shell {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

constexpr const char* kRuntimeKey = "keldrin-app-menu";

// What the installed menu needs at activation time; owned by the application object, so it
// lives exactly as long as the menu can be activated.
struct MenuRuntime {
  MenuContext context;
  std::vector<std::string> actions;   // names of the actions this menu added
  std::vector<std::string> item_ids;  // "item-<n>" -> the own item's id
};

MenuRuntime* runtime_of(GtkApplication* app) {
  return static_cast<MenuRuntime*>(g_object_get_data(G_OBJECT(app), kRuntimeKey));
}

// The window a standard item acts on: the active one, or else the first visible one.
GtkWindow* target_window(GtkApplication* app) {
  if (GtkWindow* active = gtk_application_get_active_window(app)) return active;
  for (GList* l = gtk_application_get_windows(app); l != nullptr; l = l->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(l->data))) return GTK_WINDOW(l->data);
  }
  return nullptr;
}

WebKitWebView* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  WebKitWebView* found = nullptr;
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next) {
    found = find_web_view(GTK_WIDGET(l->data));
  }
  g_list_free(children);
  return found;
}

bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & state) != 0;
}

void edit(GtkWindow* window, const char* command) {
  if (window == nullptr) return;
  if (WebKitWebView* view = find_web_view(GTK_WIDGET(window))) {
    webkit_web_view_execute_editing_command(view, command);
  }
}

// The size at which desktop About windows show a program's icon.
constexpr int kAboutLogoSize = 128;

// The picture of `images` drawn at the About logo's size (a new reference), or null.
GdkPixbuf* about_logo(std::span<const std::span<const std::uint8_t>> images) {
  for (const auto& png : images) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool read = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) != FALSE;
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
    GdkPixbuf* picture = read && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (picture != nullptr && gdk_pixbuf_get_width(picture) == kAboutLogoSize) {
      g_object_ref(picture);
      g_object_unref(loader);
      return picture;
    }
    g_object_unref(loader);
  }
  return nullptr;
}

void perform(GtkApplication* app, MenuRuntime& rt, StandardAction action) {
  GtkWindow* window = target_window(app);
  switch (action) {
    case StandardAction::about: {
      // Without a logo of its own the dialog draws the theme's missing-image icon. The logo is
      // the product's icon drawn at the size desktop About windows show it, decoded only now
      // so that a start pays nothing for it; failing that, the windows' own small icon.
      GdkPixbuf* logo = about_logo(rt.context.icon_images);
      if (logo == nullptr) {
        GList* icons = gtk_window_get_default_icon_list();
        if (icons != nullptr) logo = GDK_PIXBUF(g_object_ref(icons->data));
        g_list_free(icons);
      }
      gtk_show_about_dialog(window, "program-name", rt.context.app_name.c_str(), "version",
                            rt.context.version.c_str(), "logo", logo, nullptr);
      if (logo != nullptr) g_object_unref(logo);
      break;
    }
    case StandardAction::services:
    case StandardAction::hide_others:
      // No system services and no other applications to hide on this desktop.
      break;
    case StandardAction::hide:
      for (GList* l = gtk_application_get_windows(app); l != nullptr; l = l->next) {
        gtk_widget_hide(GTK_WIDGET(l->data));
      }
      break;
    case StandardAction::quit:
      if (rt.context.quit) rt.context.quit();
      break;
    case StandardAction::close_window:
      // The same request as the window's close button, so the close listener decides.
      if (window != nullptr) gtk_window_close(window);
      break;
    case StandardAction::minimize:
      if (window != nullptr) gtk_window_iconify(window);
      break;
    case StandardAction::zoom:
      if (window == nullptr) break;
      if (has_state(window, GDK_WINDOW_STATE_MAXIMIZED)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      break;
    case StandardAction::toggle_full_screen:
      if (window == nullptr) break;
      if (has_state(window, GDK_WINDOW_STATE_FULLSCREEN)) {
        gtk_window_unfullscreen(window);
      } else {
        gtk_window_fullscreen(window);
      }
      break;
    case StandardAction::undo:
      edit(window, WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case StandardAction::redo:
      edit(window, WEBKIT_EDITING_COMMAND_REDO);
      break;
    case StandardAction::cut:
      edit(window, WEBKIT_EDITING_COMMAND_CUT);
      break;
    case StandardAction::copy:
      edit(window, WEBKIT_EDITING_COMMAND_COPY);
      break;
    case StandardAction::paste:
      edit(window, WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case StandardAction::select_all:
      edit(window, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
  }
}

void on_standard(GSimpleAction* action, GVariant* /*parameter*/, gpointer app_ptr) {
  auto* app = GTK_APPLICATION(app_ptr);
  MenuRuntime* rt = runtime_of(app);
  if (rt == nullptr) return;
  const auto kind =
      static_cast<StandardAction>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(action), "kind")));
  perform(app, *rt, kind);
}

void on_own_item(GSimpleAction* action, GVariant* /*parameter*/, gpointer app_ptr) {
  MenuRuntime* rt = runtime_of(GTK_APPLICATION(app_ptr));
  if (rt == nullptr || !rt->context.on_item) return;
  const auto index =
      static_cast<std::size_t>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(action), "index")));
  if (index < rt->item_ids.size()) {
    // Copy first: the listener may replace the menu, and with it this runtime.
    const std::string id = rt->item_ids[index];
    const auto listener = rt->context.on_item;
    listener(id);
  }
}

// What this desktop would show as an empty box or an item that does nothing is left out: the
// system services submenu (there are no system services here), Hide Others (a window system
// has no way to hide other programs' windows) and a submenu without items (the help menu,
// which the system fills on macOS). The model keeps them; only the rendering drops them.
bool shows_something(const MenuItem& item) {
  if (item.action() == StandardAction::services || item.action() == StandardAction::hide_others) {
    return false;
  }
  if (!item.is_submenu()) return true;
  const auto items = item.items();
  return std::any_of(items.begin(), items.end(), [](const MenuItem& inner) {
    return inner.kind() != MenuItem::Kind::separator && shows_something(inner);
  });
}

class Renderer {
 public:
  Renderer(GtkApplication* app, MenuRuntime& rt) : app_(app), rt_(rt) {}

  GObjectPtr<GMenu> submenu(std::span<const MenuItem> items) {
    // GTK draws separators between sections, so every separator starts a new section.
    GObjectPtr<GMenu> menu(g_menu_new());
    GObjectPtr<GMenu> section(g_menu_new());
    auto flush = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0) {
        g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
        section.reset(g_menu_new());
      }
    };
    for (const auto& item : items) {
      switch (item.kind()) {
        case MenuItem::Kind::separator:
          flush();
          break;
        case MenuItem::Kind::submenu:
          if (shows_something(item)) {
            auto inner = submenu(item.items());
            g_menu_append_submenu(section.get(), gtk_label(item.text()).c_str(),
                                  G_MENU_MODEL(inner.get()));
          }
          break;
        case MenuItem::Kind::standard:
          if (shows_something(item)) append(section.get(), item, standard_action(item));
          break;
        case MenuItem::Kind::normal:
          append(section.get(), item, own_action(item));
          break;
      }
    }
    flush();
    return menu;
  }

 private:
  void append(GMenu* section, const MenuItem& item, const std::string& action) {
    const std::string detailed = "app." + action;
    g_menu_append(section, gtk_label(item.text()).c_str(), detailed.c_str());
    if (item.accelerator()) {
      const std::string accel = gtk_accelerator(*item.accelerator());
      if (!accel.empty()) {
        const char* accels[] = {accel.c_str(), nullptr};
        gtk_application_set_accels_for_action(app_, detailed.c_str(), accels);
      }
    }
  }

  std::string standard_action(const MenuItem& item) {
    std::string name = "std-" + item.id();
    if (g_action_map_lookup_action(G_ACTION_MAP(app_), name.c_str()) == nullptr) {
      add_action(name, G_CALLBACK(on_standard), "kind", static_cast<int>(*item.action()), true);
    }
    return name;
  }

  std::string own_action(const MenuItem& item) {
    const auto index = rt_.item_ids.size();
    rt_.item_ids.push_back(item.id());
    std::string name = "item-" + std::to_string(index);
    add_action(name, G_CALLBACK(on_own_item), "index", static_cast<int>(index), item.enabled());
    return name;
  }

  void add_action(const std::string& name, GCallback callback, const char* key, int value,
                  bool enabled) {
    GObjectPtr<GSimpleAction> action(g_simple_action_new(name.c_str(), nullptr));
    g_object_set_data(G_OBJECT(action.get()), key, GINT_TO_POINTER(value));
    g_simple_action_set_enabled(action.get(), enabled);
    g_signal_connect(action.get(), "activate", callback, app_);
    g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action.get()));
    rt_.actions.push_back(name);
  }

  GtkApplication* app_;
  MenuRuntime& rt_;
};

void take_down(GtkApplication* app) {
  MenuRuntime* old = runtime_of(app);
  if (old == nullptr) return;
  const char* none[] = {nullptr};
  for (const auto& name : old->actions) {
    const std::string detailed = "app." + name;
    gtk_application_set_accels_for_action(app, detailed.c_str(), none);
    g_action_map_remove_action(G_ACTION_MAP(app), name.c_str());
  }
  gtk_application_set_menubar(app, nullptr);
  g_object_set_data(G_OBJECT(app), kRuntimeKey, nullptr);  // frees the runtime
}

}  // namespace

Status install_app_menu(GtkApplication* app, const Menu& menu, MenuContext context) {
  if (app == nullptr || !GTK_IS_APPLICATION(app))
    return make_error("no application to set a menu on");
  take_down(app);
  auto rt = std::make_unique<MenuRuntime>();
  rt->context = std::move(context);
  Renderer renderer(app, *rt);
  GObjectPtr<GMenu> bar(g_menu_new());
  for (const auto& top : menu.items()) {
    if (!shows_something(top)) continue;
    if (top.is_submenu()) {
      auto sub = renderer.submenu(top.items());
      g_menu_append_submenu(bar.get(), gtk_label(top.text()).c_str(), G_MENU_MODEL(sub.get()));
    } else {
      // A lone item in the bar still needs a home; GTK menubars hold submenus and items alike.
      auto holder = renderer.submenu(std::span<const MenuItem>(&top, 1));
      g_menu_append_section(bar.get(), nullptr, G_MENU_MODEL(holder.get()));
    }
  }
  g_object_set_data_full(G_OBJECT(app), kRuntimeKey, rt.release(),
                         [](gpointer p) { delete static_cast<MenuRuntime*>(p); });
  gtk_application_set_menubar(app, G_MENU_MODEL(bar.get()));
  return ok_status();
}

Status set_menu_listener(GtkApplication* app, std::function<void(const std::string& id)> on_item) {
  MenuRuntime* rt = app != nullptr ? runtime_of(app) : nullptr;
  if (rt == nullptr) return make_error("the application has no menu to listen to");
  rt->context.on_item = std::move(on_item);
  return ok_status();
}

}  // namespace keldrin::shell
