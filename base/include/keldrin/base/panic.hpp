// Unrecoverable start-up failures. A panic unwinds to the top of the thread that raised
// it, where `report_panic` writes the failure report (thread name, source location,
// message) to standard error; the process then ends with status 101.
#pragma once

#include <cstdio>
#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace keldrin {

inline constexpr int panic_exit_status = 101;

class Panic : public std::runtime_error {
 public:
  Panic(const std::string& message, std::source_location where)
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] inline void panic(const std::string& message,
                               std::source_location where = std::source_location::current()) {
  throw Panic(message, where);
}

// Writes the report of a failure that reached the top of thread `thread_name`.
inline void report_panic(std::string_view thread_name, std::exception_ptr failure) {
  std::string location = "<unknown>";
  std::string message = "unknown failure";
  try {
    std::rethrow_exception(failure);
  } catch (const Panic& p) {
    location = std::string(p.where().file_name()) + ":" + std::to_string(p.where().line()) + ":" +
               std::to_string(p.where().column());
    message = p.what();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "thread '%.*s' panicked at %s:\n%s\n", static_cast<int>(thread_name.size()),
               thread_name.data(), location.c_str(), message.c_str());
  std::fflush(stderr);
}

}  // namespace keldrin
