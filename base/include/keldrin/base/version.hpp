// Semantic versions (2.0.0): MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]. The program's own
// version and every release the updater is offered are read and ordered by this one type.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "keldrin/base/result.hpp"

namespace keldrin {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers; empty for a release
  std::vector<std::string> build;  // build metadata identifiers

  // Canonical text, without any leading "v".
  std::string to_string() const;

  // Precedence: build metadata takes no part, so 0.1.7+1 and 0.1.7 are equivalent (neither
  // is newer) while not equal.
  friend std::weak_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) = default;
};

// Parses a version; leading "v" characters are ignored, as release tags often carry one.
Result<Version> parse_version(std::string_view text);

}  // namespace keldrin
