// keldrin-services for a window test: on the build settings' fixed ports (the program's
// content policy names them), so the test must run in a network of its own
// (tests/media/in_private_network.sh).
#pragma once

#include <glib.h>

#include <filesystem>
#include <memory>

namespace keldrin::test_support {

class ServicesProcess {
 public:
  // Starts keldrin-services keeping its data in `data_dir`, every one-time password fixed at
  // "424242"; when `seeded`, the data is first filled with the sample accounts and moments.
  // Answers nothing (and says why on stderr) when it cannot start.
  static std::unique_ptr<ServicesProcess> start(const std::filesystem::path& data_dir,
                                                bool seeded = false);
  ~ServicesProcess();  // stops it and waits for it to end
  ServicesProcess(const ServicesProcess&) = delete;
  ServicesProcess& operator=(const ServicesProcess&) = delete;

 private:
  explicit ServicesProcess(GPid pid) : pid_(pid) {}
  GPid pid_;
};

}  // namespace keldrin::test_support
