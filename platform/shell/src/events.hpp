// The events plugin: pages subscribe to named events, and emit them to every listening page
// or to one window's page.
#pragma once

#include <string_view>

#include "keldrin/shell/app.hpp"

namespace keldrin::shell::detail {

// Event names are plain identifiers: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

Plugin event_plugin();

}  // namespace keldrin::shell::detail
