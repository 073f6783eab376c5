/*
 * Reads the command line: only builds with KELDRIN_AUTOMATION defined look at it, and there
 * --automation switches automation on.
 */
#include <string_view>

#include "keldrin/app/run.hpp"

namespace keldrin::app {

StartOptions start_options([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
  StartOptions options;
#ifdef KELDRIN_AUTOMATION
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
#endif
  return options;
}

}  // namespace keldrin::app
