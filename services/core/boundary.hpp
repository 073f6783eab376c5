// The boundary nothing crosses: each request, upgrade, realtime frame and accepted connection
// runs inside one, so that an exception nobody expected ends that piece of work alone (logged
// with where it happened) and the process goes on serving everyone else.
#pragma once

#include <string_view>
#include <utility>

namespace keldrin::services {

// Logs the exception being handled (call from a catch block): `component` as in log_line,
// `where` what was being done ("GET /rest/v1/moments", "realtime frame", ...).
void log_escaped_exception(std::string_view component, std::string_view where);

// Runs `work`; if it throws, logs the exception and gives `fallback()` instead.
template <typename Work, typename Fallback>
auto contained(std::string_view component, std::string_view where, Work&& work, Fallback&& fallback)
    -> decltype(work()) {
  try {
    return std::forward<Work>(work)();
  } catch (...) {
    log_escaped_exception(component, where);
  }
  return std::forward<Fallback>(fallback)();
}

}  // namespace keldrin::services
