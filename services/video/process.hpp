#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "keldrin/base/result.hpp"

namespace keldrin::services {

struct ProgramRun {
  // Standard error, and standard output unless `output` names a file of its own; appended.
  std::filesystem::path log;
  // Standard output, replacing the file; empty: into the log.
  std::filesystem::path output;
  std::chrono::milliseconds timeout{std::chrono::minutes(10)};
  // The address space the program may take (RLIMIT_AS), so that an input that makes it
  // allocate without end fails that program alone; 0 leaves it unbounded.
  std::uint64_t max_address_space = 0;
};

// Runs a program with an argument vector (never through a shell), stdin from /dev/null and no
// other descriptor of the services'; it is killed if the services end first.
// Succeeds when it exits with status 0 within the run's timeout; a program still running
// then, or when `cancel` turns true, is killed.
Status run_program(const std::vector<std::string>& argv, const ProgramRun& run,
                   const std::atomic<bool>& cancel);

}  // namespace keldrin::services
