// A module that answers like the updater's but was made for another build.
#include "keldrin/updater/release_tools.hpp"

extern "C" __attribute__((visibility("default"))) const keldrin::updater::ReleaseTools*
keldrin_updater_release_tools() {
  static const keldrin::updater::ReleaseTools tools{"0.0.0-other"};
  return &tools;
}
