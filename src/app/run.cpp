#include "keldrin/app/run.hpp"

#include "keldrin/config/embedded_assets.hpp"

namespace keldrin::app {

void run() {
  run_with(config::build_app_context, config::embedded_assets());
}

}  // namespace keldrin::app
