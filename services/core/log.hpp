// One line per event on standard error, safe from any thread.
#pragma once

#include <string_view>

namespace keldrin::services {

void log_line(std::string_view component, std::string_view text);

}  // namespace keldrin::services
