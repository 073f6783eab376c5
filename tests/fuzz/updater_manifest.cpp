// The body of the release-manifest answer, read as the updater's check reads it: JSON, the
// manifest, this build's platform entry and the archive address.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "keldrin/base/text.hpp"
#include "keldrin/updater/http.hpp"
#include "keldrin/updater/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldrin::updater;
  // As Updater::check reads the body: nesting bounded first, then any JSON error refused.
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (!keldrin::json_nesting_within(body, 64)) return 0;
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  const nlohmann::json copy = json;  // what the update record keeps and hands on (rawJson)
  const auto manifest = parse_manifest(json);
  if (!manifest) return 0;
  static const auto keys = platform_keys("linux", "x86_64", "appimage");
  const auto entry = select_platform(manifest.value(), keys);
  if (entry) (void)check_address(entry.value().url, {"https://127.0.0.1:54324"});
  return 0;
}
