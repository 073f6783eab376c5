#include <charconv>

#include "services/core/json_read.hpp"
#include "services/rest/engine.hpp"

// Conversions between stored values and JSON, by column type.
namespace keldrin::services {
namespace rest {

json value_json(ColumnType type, const Value& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) return nullptr;
  switch (type) {
    case ColumnType::boolean:
      if (const auto* i = std::get_if<std::int64_t>(&value)) return *i != 0;
      break;
    case ColumnType::integer:
      if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
      break;
    case ColumnType::json:
      if (const auto* s = std::get_if<std::string>(&value)) {
        auto parsed = parse_json(*s);
        return parsed ? std::move(parsed).value() : json(*s);
      }
      break;
    default:
      break;
  }
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return *d;
  return nullptr;
}

Value text_value(const Table& table, const Column& column, const std::string& text) {
  switch (column.type) {
    case ColumnType::boolean:
      if (text == "true" || text == "t" || text == "1") return std::int64_t{1};
      if (text == "false" || text == "f" || text == "0") return std::int64_t{0};
      fail(http::status::bad_request, "22P02",
           "invalid input syntax for type boolean: \"" + text + "\"");
    case ColumnType::integer: {
      std::int64_t n = 0;
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec != std::errc() || ptr != text.data() + text.size()) {
        fail(http::status::bad_request, "22P02",
             "invalid input syntax for type integer: \"" + text + "\"");
      }
      return n;
    }
    case ColumnType::json:
      fail(http::status::not_found, "42883",
           "operator does not exist: jsonb = unknown (column " + table.name + "." + column.name +
               ")");
    default:
      return text;
  }
}

namespace {

[[noreturn]] void invalid_body_value(const Table& table, const Column& column, const json& value,
                                     const char* type) {
  fail(http::status::bad_request, "22P02",
       std::string("invalid input syntax for type ") + type + ": " + value.dump() + " (column " +
           table.name + "." + column.name + ")");
}

}  // namespace

Value body_value(const Table& table, const Column& column, const json& value) {
  if (value.is_null()) return nullptr;
  // Sizes a client chooses are bounded where they are stored, before anything else is read.
  const std::size_t most = column.max_bytes != 0             ? column.max_bytes
                           : column.type == ColumnType::json ? kMaxJsonBytes
                                                             : kMaxTextBytes;
  if (const auto bytes = value.is_string() && column.type != ColumnType::json
                             ? value.get_ref<const std::string&>().size()
                             : json_bytes(value);
      bytes > most) {
    fail(http::status::bad_request, "22001",
         "value too long for column " + table.name + "." + column.name + " (at most " +
             std::to_string(most) + " bytes, given " + std::to_string(bytes) + ")");
  }
  if (const auto fault = column.check ? column.check(value) : std::nullopt) {
    fail(http::status::bad_request, "23514",
         "new row for relation \"" + table.name + "\" violates check constraint \"" + table.name +
             "_" + column.name + "_check\"",
         *fault);
  }
  switch (column.type) {
    case ColumnType::boolean:
      if (!value.is_boolean()) invalid_body_value(table, column, value, "boolean");
      return std::int64_t{value.get<bool>() ? 1 : 0};
    case ColumnType::integer: {
      // A whole number past the 64-bit range would wrap: it is refused like any non-integer.
      const auto integer = read_json_as<std::int64_t>(value, column.name);
      if (!integer) invalid_body_value(table, column, value, "integer");
      return integer.value();
    }
    case ColumnType::json:
      return value.dump();
    default:
      if (value.is_string()) return value.get<std::string>();
      if (value.is_number() || value.is_boolean()) return value.dump();
      invalid_body_value(table, column, value, "text");
  }
}

}  // namespace rest

nlohmann::json row_json(const Table& table, const Row& row) {
  using nlohmann::json;
  using rest::value_json;
  json object = json::object();
  for (const auto& c : table.columns) object[c.name] = value_json(c.type, row[c.name]);
  return object;
}

}  // namespace keldrin::services
