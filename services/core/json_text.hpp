// JSON text as the services read it: request bodies, realtime frames, tokens, and the JSON
// columns read back from the database. nlohmann::json parses without recursion, but copying
// and serialising a value recurse once per level, so a value nested some thousands of levels
// deep would exhaust a thread's stack long after it was accepted. Every parse goes through
// here, with a bound on nesting that no value the product uses comes near.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "keldrin/base/result.hpp"

namespace keldrin::services {

inline constexpr std::size_t kMaxJsonDepth = 64;

// Parses `text` (strict UTF-8, as nlohmann checks it); fails on invalid JSON or nesting past
// `max_depth`.
Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace keldrin::services
