// The release manifest served at the updater's endpoint, and the choice of this
// build's entry in it.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keldrin/base/result.hpp"
#include "keldrin/base/version.hpp"

namespace keldrin::updater {

struct PlatformEntry {
  std::string url;
  std::string signature;  // base64 of the whole minisign signature file
};

struct UpdateManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as formatted after validation
  std::map<std::string, PlatformEntry> platforms;
  std::optional<PlatformEntry> top_level;  // the `url` + `signature` form
};

// Reads a manifest from its JSON; the texts are the ones release servers are told about.
Result<UpdateManifest> parse_manifest(const nlohmann::json& json);

// The platform keys this build looks up, most specific first:
// "<os>-<arch>-<bundle type>" then "<os>-<arch>".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch,
                                       std::string_view bundle_type);

Result<PlatformEntry> select_platform(const UpdateManifest& manifest,
                                      const std::vector<std::string>& keys);

// Validates an RFC 3339 timestamp and gives it back in canonical form
// (upper-case "T" and "Z").
Result<std::string> normalize_rfc3339(std::string_view text);

}  // namespace keldrin::updater
