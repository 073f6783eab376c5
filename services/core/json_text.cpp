/*
 * Checks nesting on the raw text first, then parses, turning both kinds of failure into error
 * results.
 */
#include "services/core/json_text.hpp"

#include <string>

#include "keldrin/base/text.hpp"

namespace keldrin::services {

Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth) {
  if (!json_nesting_within(text, max_depth)) {
    return make_error("JSON nested deeper than " + std::to_string(max_depth) + " levels");
  }
  // With exceptions off, bad input comes back as a discarded value.
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return make_error("invalid JSON");
  return parsed;
}

}  // namespace keldrin::services
