// The program's start-up.
#pragma once

#include "keldrin/config/app_context.hpp"

namespace keldrin::app {

// Configures the shell, builds the application context on its own thread, builds the
// application and runs its event loop; the process ends with the loop's exit code, or
// with status 101 after a start-up failure. Main thread only.
[[noreturn]] void run();

using ContextBuilder = config::AppContext (*)(config::AssetTable);

// `run` with the context built by `build` from `assets`: lets a test build exercise the
// start-up paths with a context builder of its own.
[[noreturn]] void run_with(ContextBuilder build, config::AssetTable assets);

}  // namespace keldrin::app
