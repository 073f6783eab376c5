/*
 * Turns the exception being handled into one log line, whatever its type.
 */
#include "services/core/boundary.hpp"

#include <exception>
#include <string>

#include "services/core/log.hpp"

namespace keldrin::services {

void log_escaped_exception(std::string_view component, std::string_view where) {
  std::string what;
  try {
    // Rethrows the current exception to learn its type; with none being handled, this would end
    // the process.
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "an exception of unknown type";
  }
  log_line(component, std::string(where) + " failed: " + what);
}

}  // namespace keldrin::services
