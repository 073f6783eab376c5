#include "app_state.hpp"
#include "keldrin/shell/drag_region_script.hpp"

namespace keldrin::shell::detail {

void install_page_extensions(AppState& /*app*/, const std::shared_ptr<WindowState>& /*window*/,
                             WebKitUserContentManager* content) {
  // The drag regions work in every page the window shows, before the page's own scripts.
  const std::string source(drag_region_script);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace keldrin::shell::detail
