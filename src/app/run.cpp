/*
 * Hands the configured context builder and the embedded assets to run_with, which ends the
 * process.
 */
#include "keldrin/app/run.hpp"

#include "keldrin/config/app_context.hpp"
#include "keldrin/config/embedded_assets.hpp"

namespace keldrin::app {

void run(StartOptions options) {
  run_with(config::build_app_context, config::embedded_assets(), options);
}

}  // namespace keldrin::app
