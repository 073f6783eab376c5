// Reading JSON that came from outside (request bodies, realtime frames, token headers and
// claims, columns a client may have written): every value is read by the type it must have,
// and a value that is absent or of another type is an answer, never an exception. nlohmann's
// own accessors (value(), get<T>(), operator[] on a const value) throw or assert on a type
// mismatch, so untrusted values never meet them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "keldrin/base/result.hpp"
#include "services/core/json_text.hpp"

namespace keldrin::services {

// Why a value could not be read.
struct JsonFault {
  enum class Kind { missing, wrong_type };
  Kind kind = Kind::missing;
  std::string name;      // the field, or a description of the value
  std::string expected;  // "a string", "an integer", ...

  // "\"alg\" is missing" / "\"alg\" must be a string".
  std::string message() const;
};

template <typename T>
using JsonRead = Result<T, JsonFault>;

// The kinds of value a reader may ask for. Objects and arrays are lent, not copied: the
// pointer lives as long as the value it was read from.
struct JsonObject {
  const nlohmann::json* value = nullptr;
  const nlohmann::json& operator*() const { return *value; }
  const nlohmann::json* operator->() const { return value; }
};
struct JsonArray {
  const nlohmann::json* value = nullptr;
  const nlohmann::json& operator*() const { return *value; }
  const nlohmann::json* operator->() const { return value; }
};

// The member `key` of an object, or nullptr; never throws, whatever `object` is.
const nlohmann::json* find_member(const nlohmann::json& object, std::string_view key);

namespace json_read_detail {

template <typename T>
constexpr std::string_view expected_name() {
  if constexpr (std::is_same_v<T, std::string>) return "a string";
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  if constexpr (std::is_same_v<T, std::int64_t>) return "an integer";
  if constexpr (std::is_same_v<T, double>) return "a number";
  if constexpr (std::is_same_v<T, JsonObject>) return "an object";
  if constexpr (std::is_same_v<T, JsonArray>) return "an array";
}

bool holds_int64(const nlohmann::json& value);

template <typename T>
bool holds(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, std::string>) return value.is_string();
  if constexpr (std::is_same_v<T, bool>) return value.is_boolean();
  if constexpr (std::is_same_v<T, std::int64_t>) return holds_int64(value);
  if constexpr (std::is_same_v<T, double>) return value.is_number();
  if constexpr (std::is_same_v<T, JsonObject>) return value.is_object();
  if constexpr (std::is_same_v<T, JsonArray>) return value.is_array();
}

template <typename T>
T take(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, std::string>) return value.get_ref<const std::string&>();
  if constexpr (std::is_same_v<T, bool>) return value.get<bool>();
  if constexpr (std::is_same_v<T, std::int64_t>) {
    return value.is_number_unsigned() ? static_cast<std::int64_t>(value.get<std::uint64_t>())
                                      : value.get<std::int64_t>();
  }
  if constexpr (std::is_same_v<T, double>) return value.get<double>();
  if constexpr (std::is_same_v<T, JsonObject> || std::is_same_v<T, JsonArray>) return T{&value};
}

}  // namespace json_read_detail

// `value` itself as a T (std::string, bool, std::int64_t, double, JsonObject or JsonArray);
// `name` says what it is in the fault. An integer is a whole number within std::int64_t: a
// larger one, or one written with a fraction, is the wrong type rather than a wrapped value.
template <typename T>
JsonRead<T> read_json_as(const nlohmann::json& value, std::string_view name) {
  if (!json_read_detail::holds<T>(value)) {
    return JsonFault{JsonFault::Kind::wrong_type, std::string(name),
                     std::string(json_read_detail::expected_name<T>())};
  }
  return json_read_detail::take<T>(value);
}

// The member `key` of `object` as a T; missing when `object` is no object or lacks the key
// (a null member counts as missing).
template <typename T>
JsonRead<T> read_json_field(const nlohmann::json& object, std::string_view key) {
  const auto* member = find_member(object, key);
  if (member == nullptr || member->is_null()) {
    return JsonFault{JsonFault::Kind::missing, std::string(key),
                     std::string(json_read_detail::expected_name<T>())};
  }
  return read_json_as<T>(*member, key);
}

// The same for a member that may be left out: absent or null gives nullopt, and only a
// member of another type is a fault.
template <typename T>
JsonRead<std::optional<T>> read_optional_json_field(const nlohmann::json& object,
                                                    std::string_view key) {
  auto read = read_json_field<T>(object, key);
  if (read) return std::optional<T>(std::move(read).value());
  if (read.error().kind == JsonFault::Kind::missing) return std::optional<T>();
  return read.error();
}

// Parses text from outside within a size and a nesting bound, both checked before nlohmann
// sees a byte: an over-long text is refused without being scanned, and an over-deep one
// before any value is built.
Result<nlohmann::json> parse_bounded_json(std::string_view text, std::size_t max_bytes,
                                          std::size_t max_depth = kMaxJsonDepth);

}  // namespace keldrin::services
