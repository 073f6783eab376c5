/*
 * Assembles the application and runs it until the process ends. run_with configures the builder,
 * has a separate thread build the context, waits for it, and then builds the app and enters its
 * loop. An exception on either thread is reported on the thread that caught it and leads to the
 * panic exit status; otherwise the loop's status becomes the exit status.
 */
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "dispatch_command.hpp"
#include "keldrin/app/lifecycle.hpp"
#include "keldrin/app/run.hpp"
#include "keldrin/base/panic.hpp"
#include "keldrin/updater/plugin.hpp"

namespace keldrin::app {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr const char* kContextThread = "creating generated application context";

// Lives on the waiting thread's stack and is lent to the new thread by pointer, so the join must
// come before this goes out of scope. An empty context after the join means that building it
// threw.
struct ContextJob {
  ContextBuilder build;
  shell::AssetTable assets;
  std::optional<shell::AppContext> context;
};

void* build_context(void* data) {
  auto& job = *static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "app-context");
  // An exception that left the thread's start routine would terminate the process, so it stops
  // here and the waiting thread sees an empty context.
  try {
    job.context.emplace(job.build(job.assets));
  } catch (...) {
    report_panic(kContextThread, std::current_exception());
  }
  return nullptr;
}

// The context is built on a thread of its own with a large stack: building it is one big
// routine run once, and the main thread waits for it at once.
shell::AppContext build_on_context_thread(ContextBuilder build, shell::AssetTable assets) {
  ContextJob job{build, assets, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error code instead of setting errno, so that return value is what
  // strerror is given.
  if (error != 0) {
    panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fputs("the generated application context panicked during creation\n", stderr);
    std::fflush(stderr);
    std::exit(panic_exit_status);
  }
  return std::move(*job.context);
}

}  // namespace

void run_with(ContextBuilder build, shell::AssetTable assets, StartOptions options) {
  int status = 0;
  try {
    auto builder = shell::Builder::default_builder();
    builder.plugin(updater::plugin())
        .plugin(shell::process_plugin())
        .invoke_handler([](shell::PageCall& call) { return dispatch_command(call); })
        .setup([](shell::AppHandle& app) {
          read_session_ahead();
          return setup_app(app);
        })
        .on_window_event(handle_window_event)
        .page_words(page_words)
        .allow_automation(options.automation);
    shell::AppContext context = build_on_context_thread(build, assets);
    auto app = builder.build(std::move(context));
    if (!app) panic("error while running the application: building it failed: " + app.error());
    status = app.value().run(handle_run_event);
  } catch (...) {
    report_panic("main", std::current_exception());
    std::exit(panic_exit_status);
  }
  // The app and the builder were destroyed at the end of the try block; std::exit does not unwind
  // the stack and would have skipped them.
  std::exit(status);
}

}  // namespace keldrin::app
