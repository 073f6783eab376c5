/*
 * Gathers the release functions linked into this binary into one table, so that callers can use
 * them through pointers whether they are linked in or loaded from a module.
 */
#include "keldrin/updater/release_tools.hpp"

#include "keldrin/updater/archive.hpp"

namespace keldrin::updater {

// Entries are matched to the struct's fields by position, so their order must follow its
// declaration. The table is static, so the pointer handed out stays valid.
const ReleaseTools& linked_release_tools() {
  static const ReleaseTools tools{KELDRIN_RELEASE_TOOLS_BUILD,
                                  &check_address,
                                  &http_get,
                                  &http_download,
                                  &decode_public_key,
                                  &decode_signature,
                                  &verify_file,
                                  &signed_version,
                                  &extract_archive};
  return tools;
}

ReleaseToolsSource linked_release_tools_source() {
  return []() -> Result<const ReleaseTools*> { return &linked_release_tools(); };
}

}  // namespace keldrin::updater
