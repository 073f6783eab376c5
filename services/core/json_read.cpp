/*
 * Backs the typed readers with the checks that need no template: member lookup, a size bound ahead
 * of parsing, and the integer range test that runs before a value is converted.
 */
#include "services/core/json_read.hpp"

#include <limits>

namespace keldrin::services {

using nlohmann::json;

std::string JsonFault::message() const {
  if (kind == Kind::missing) return "\"" + name + "\" is missing";
  return "\"" + name + "\" must be " + expected;
}

const json* find_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Result<json> parse_bounded_json(std::string_view text, std::size_t max_bytes,
                                std::size_t max_depth) {
  if (text.size() > max_bytes) {
    return make_error("JSON text longer than " + std::to_string(max_bytes) + " bytes");
  }
  return parse_json(text, max_depth);
}

namespace json_read_detail {

// nlohmann also reports unsigned values as integers, so they are tested first: 9223372036854775808
// is refused here, where the later cast to int64 would turn it negative.
bool holds_int64(const json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>() <=
           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  }
  return value.is_number_integer();
}

}  // namespace json_read_detail
}  // namespace keldrin::services
