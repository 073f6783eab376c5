// The program's start-up.
#pragma once

#include "keldrin/shell/context.hpp"

namespace keldrin::app {

// What the command line may change. A build with KELDRIN_AUTOMATION (the test builds) reads
// one flag, --automation, which lets WebKitWebDriver drive the window; every other build
// reads nothing.
struct StartOptions {
  bool automation = false;
};
StartOptions start_options(int argc, char** argv);

// Configures the shell, builds the application context on its own thread, builds the
// application and runs its event loop; the process ends with the loop's exit code, or
// with status 101 after a start-up failure. Main thread only.
[[noreturn]] void run(StartOptions options = {});

using ContextBuilder = shell::AppContext (*)(shell::AssetTable);

// `run` with the context built by `build` from `assets`: lets a test build exercise the
// start-up paths with a context builder of its own.
[[noreturn]] void run_with(ContextBuilder build, shell::AssetTable assets,
                           StartOptions options = {});

}  // namespace keldrin::app
