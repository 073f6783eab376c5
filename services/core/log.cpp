/*
 * Writes each event as one whole line of time, component and text, a process-wide lock keeping
 * lines of different threads from mixing.
 */
#include "services/core/log.hpp"

#include <iostream>
#include <mutex>

#include "services/core/clock.hpp"

namespace keldrin::services {

void log_line(std::string_view component, std::string_view text) {
  static std::mutex mutex;
  const std::string stamp = iso_now();
  std::lock_guard lock(mutex);
  std::cerr << stamp << " [" << component << "] " << text << std::endl;
}

}  // namespace keldrin::services
