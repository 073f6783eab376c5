#include <charconv>
#include <chrono>
#include <optional>

#include "services/core/json_read.hpp"
#include "services/rest/engine.hpp"

// Conversions between stored values and JSON, by column type.
namespace keldrin::services {
namespace rest {
namespace {

// Stamps end a day before the year 10000 that SQLite's date functions stop at: a row's stamp
// moves on by a millisecond at every change whoever wrote it (the trigger on `moments`), and
// must never run out of room and wrap to an earlier time.
constexpr auto kLatestTime = std::chrono::sys_days{std::chrono::year{9999} / 12 / 31};
constexpr auto kEarliestTime = std::chrono::sys_days{std::chrono::year{1} / 1 / 1};

// Reads `n` digits at `at` (moving past them), or nothing.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t n) {
  if (at + n > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += n;
  return value;
}

bool skip(std::string_view text, std::size_t& at, char c) {
  if (at < text.size() && text[at] == c) {
    ++at;
    return true;
  }
  return false;
}

enum class TimeFault { none, syntax, field, range };

// Whether `text` is a time as PostgreSQL reads one in ISO 8601: a date, then optionally a
// time of day ('T' or a space between) with seconds and up to nine fractional digits, and a
// zone ('Z' or an offset; none is UTC).
TimeFault time_fault(std::string_view text) {
  using namespace std::chrono;
  std::size_t at = 0;
  // Years past 9999 are times to PostgreSQL, only out of this range.
  std::size_t year_digits = 0;
  while (year_digits < 7 && at + year_digits < text.size() && text[at + year_digits] >= '0' &&
         text[at + year_digits] <= '9') {
    ++year_digits;
  }
  if (year_digits < 4 || year_digits > 6) return TimeFault::syntax;
  const auto y = digits(text, at, year_digits);
  if (!y || !skip(text, at, '-')) return TimeFault::syntax;
  const auto mo = digits(text, at, 2);
  if (!mo || !skip(text, at, '-')) return TimeFault::syntax;
  const auto d = digits(text, at, 2);
  if (!d) return TimeFault::syntax;
  int h = 0, mi = 0, s = 0, zone_minutes = 0;
  if (at < text.size() && (text[at] == 'T' || text[at] == 't' || text[at] == ' ')) {
    ++at;
    const auto hh = digits(text, at, 2);
    if (!hh || !skip(text, at, ':')) return TimeFault::syntax;
    const auto mm = digits(text, at, 2);
    if (!mm) return TimeFault::syntax;
    h = *hh;
    mi = *mm;
    if (skip(text, at, ':')) {
      const auto ss = digits(text, at, 2);
      if (!ss) return TimeFault::syntax;
      s = *ss;
      if (skip(text, at, '.')) {
        std::size_t n = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++n;
        if (n == 0 || n > 9) return TimeFault::syntax;
      }
    }
    const bool utc = skip(text, at, 'Z') || skip(text, at, 'z');
    if (!utc && at < text.size() && (text[at] == '+' || text[at] == '-')) {
      const int sign = text[at++] == '-' ? -1 : 1;
      const auto zh = digits(text, at, 2);
      if (!zh) return TimeFault::syntax;
      int zm = 0;
      if (at < text.size()) {
        skip(text, at, ':');
        const auto m = digits(text, at, 2);
        if (!m) return TimeFault::syntax;
        zm = *m;
      }
      if (*zh > 15 || zm > 59) return TimeFault::field;
      zone_minutes = sign * (*zh * 60 + zm);
    }
  }
  if (at != text.size()) return TimeFault::syntax;
  if (*y > 9999) return TimeFault::range;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)},
                            day{static_cast<unsigned>(*d)}};
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return TimeFault::field;
  const auto instant = sys_days{date} + hours{h} + minutes{mi} + seconds{s} - minutes{zone_minutes};
  if (instant < kEarliestTime || instant >= kLatestTime) return TimeFault::range;
  return TimeFault::none;
}

// A time column takes only a time: any other text is refused as PostgreSQL refuses it, not
// stored to be read by SQLite's date functions as something else (a bare number is a day).
// A filter may name any time a row holds (the trigger moves a stamp on past the range).
void check_time(const std::string& text, bool written) {
  const auto fault = time_fault(text);
  switch (fault == TimeFault::range && !written ? TimeFault::none : fault) {
    case TimeFault::none:
      return;
    case TimeFault::syntax:
      fail(http::status::bad_request, "22007",
           "invalid input syntax for type timestamp with time zone: \"" + text + "\"");
    case TimeFault::field:
      fail(http::status::bad_request, "22008",
           "date/time field value out of range: \"" + text + "\"");
    case TimeFault::range:
      fail(http::status::bad_request, "22008", "timestamp out of range: \"" + text + "\"");
  }
}

}  // namespace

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
    case ColumnType::timestamp:
      check_time(text, false);
      return text;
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
    case ColumnType::timestamp:
      if (!value.is_string()) {
        fail(http::status::bad_request, "22007",
             "invalid input syntax for type timestamp with time zone: " + value.dump());
      }
      check_time(value.get<std::string>(), true);
      return value.get<std::string>();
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
