#include "app_state.hpp"

namespace keldrin::shell::detail {

void install_page_extensions(AppState& /*app*/, const std::shared_ptr<WindowState>& /*window*/,
                             WebKitUserContentManager* /*content*/) {}

}  // namespace keldrin::shell::detail
