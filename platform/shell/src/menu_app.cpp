// The menu API of a running application, over the GtkApplication rendering.
#include <keldrin/shell/app.hpp>
#include <keldrin/shell/menu.hpp>

namespace keldrin::shell {

// Connects an application handle to the GTK menu rendering. set_app_menu must come before
// on_menu_event, which fails without a menu, and each new menu needs its listener set again,
// because installing one replaces the context that holds the listener.
Menu default_app_menu(const AppHandle& app) {
  const std::string& name = app.config().product_name;
  return default_app_menu(name, name);
}

Status set_app_menu(AppHandle& app, const Menu& menu) {
  MenuContext context;
  context.app_name = app.package().name;
  context.version = app.package().version.to_string();
  context.icon_images = app.context().icon_images;
  context.quit = [handle = app] { AppHandle(handle).quit(); };
  return install_app_menu(app.native_application(), menu, std::move(context));
}

Status on_menu_event(AppHandle& app, MenuEventListener listener) {
  return set_menu_listener(app.native_application(),
                           [handle = app, listener = std::move(listener)](const std::string& id) {
                             // The capture is const inside this lambda, so the listener gets a
                             // modifiable copy.
                             AppHandle h = handle;
                             listener(h, MenuEvent{id});
                           });
}

}  // namespace keldrin::shell
