// The entry point of the updater's module (see release_tools.hpp): the one symbol it exports.
#include "keldrin/updater/release_tools.hpp"

extern "C" __attribute__((visibility("default"))) const keldrin::updater::ReleaseTools*
keldrin_updater_release_tools() {
  return &keldrin::updater::linked_release_tools();
}
