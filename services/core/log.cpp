#include "services/core/log.hpp"

#include <chrono>
#include <ctime>
#include <iostream>
#include <mutex>

namespace keldrin::services {

void log_line(std::string_view component, std::string_view text) {
  static std::mutex mutex;
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::lock_guard lock(mutex);
  std::cerr << stamp << " [" << component << "] " << text << std::endl;
}

}  // namespace keldrin::services
