#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "keldrin/base/result.hpp"

namespace keldrin::services {

// Runs a program with an argument vector (never through a shell), stdin from /dev/null and
// stdout/stderr appended to `log`. Succeeds when it exits with status 0 within `timeout`;
// a program still running then, or when `cancel` turns true, is killed.
Status run_program(const std::vector<std::string>& argv, const std::filesystem::path& log,
                   std::chrono::milliseconds timeout, const std::atomic<bool>& cancel);

}  // namespace keldrin::services
