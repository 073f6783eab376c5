/*
 * Runs keldrin-services as a child process for the lifetime of a ServicesProcess object. start can
 * first run the seed command to its end on the same data folder, then launches the program in the
 * background and hands its pid to the object. It returns as soon as the child is spawned, without
 * waiting until the child answers requests.
 */
#include "services_process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace keldrin::test_support {

std::unique_ptr<ServicesProcess> ServicesProcess::start(const std::filesystem::path& data_dir,
                                                        bool seeded) {
  const std::string services = KELDRIN_SERVICES, settings = KELDRIN_SETTINGS,
                    data = data_dir.string();
  if (seeded) {
    std::vector<const char*> seed = {services.c_str(), "--settings", settings.c_str(), "--data",
                                     data.c_str(),     "seed",       nullptr};
    gint status = 0;
    // status is the raw wait status, so a nonzero value covers an exit code as well as death by a
    // signal.
    if (!g_spawn_sync(nullptr, const_cast<gchar**>(seed.data()), nullptr, G_SPAWN_DEFAULT, nullptr,
                      nullptr, nullptr, nullptr, &status, nullptr) ||
        status != 0) {
      std::fprintf(stderr, "cannot seed keldrin-services\n");
      return nullptr;
    }
  }
  std::vector<const char*> argv = {services.c_str(), "--settings", settings.c_str(), "--data",
                                   data.c_str(),     "--test-otp", "424242",         nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  // The flag leaves the child for the destructor's waitpid to collect; without it GLib would
  // detach the child from this process.
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                     nullptr, nullptr, &pid, &error)) {
    std::fprintf(stderr, "cannot start keldrin-services: %s\n", error->message);
    g_error_free(error);
    return nullptr;
  }
  return std::unique_ptr<ServicesProcess>(new ServicesProcess(pid));
}

ServicesProcess::~ServicesProcess() {
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

}  // namespace keldrin::test_support
