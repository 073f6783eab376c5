/*
 * Turns a parsed JSON document into an update manifest and picks the download entry for a machine.
 * parse_manifest accepts two shapes, a map of platforms or a single url and signature at the top
 * level, and gives up at the first field that is wrong, so a caller never gets a half-filled
 * manifest. platform_keys lists the names to look for in order of preference, and select_platform
 * takes the first one the manifest has.
 */
#include "keldrin/updater/manifest.hpp"

#include <cctype>

namespace keldrin::updater {
namespace {

using nlohmann::json;

std::string type_error(std::string_view field, std::string_view expected) {
  return "invalid type for field `" + std::string(field) + "`: expected " + std::string(expected);
}

// A missing field and a null both succeed with an empty value; only a value of another type is an
// error. Callers decide whether empty is acceptable.
Result<std::optional<std::string>> optional_string(const json& obj, const char* field) {
  auto it = obj.find(field);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return make_error(type_error(field, "a string"));
  return std::optional<std::string>{it->get<std::string>()};
}

// Both fields are required here, so an empty result from optional_string becomes an error.
Result<PlatformEntry> parse_entry(const json& obj) {
  if (!obj.is_object()) return make_error(type_error("platforms", "a map of objects"));
  PlatformEntry entry;
  // Pairs each field name with the member it fills, so both go through the same checks.
  for (auto [field, target] : {std::pair{"url", &entry.url}, {"signature", &entry.signature}}) {
    auto value = optional_string(obj, field);
    if (!value) return make_error(value.error());
    if (!value.value()) return make_error(std::string("missing field `") + field + "`");
    *target = std::move(*value.value());
  }
  return entry;
}

// Checks the length before reading, so a range past the end is false rather than an invalid read.
bool digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

// Expects a range that digits has already accepted; "07" gives 7.
int number(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// The month must be 1 to 12, as it indexes the table. February has 29 days in 2024 and 2000, but
// 28 in 1900.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

// Checks the date and brings its separator and UTC mark to one spelling: "2024-05-01 10:00:00.5z"
// becomes "2024-05-01T10:00:00.5Z". A numeric offset is kept as written and the time is not
// converted to UTC.
Result<std::string> normalize_rfc3339(std::string_view s) {
  auto fail = [&](const char* why) {
    return make_error("the `pub_date` is not an RFC 3339 date (" + std::string(why) +
                      "): " + std::string(s));
  };
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
      !digits(s, 8, 2)) {
    return fail("invalid date");
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return fail("missing time separator");
  if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) {
    return fail("invalid time");
  }
  int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  // The month is tested first, because days_in_month may only be called with a valid one.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
    return fail("date out of range");
  }
  // A leap second (60) is allowed by the format.
  if (number(s, 11, 2) > 23 || number(s, 14, 2) > 59 || number(s, 17, 2) > 60) {
    return fail("time out of range");
  }
  // The seconds end at index 18, and the minimum of 20 characters leaves at least one here for the
  // offset.
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
    if (at == start) return fail("invalid fraction of a second");
  }
  // Everything left must be the offset, so any text after it makes the date invalid.
  std::string_view offset = s.substr(at);
  const bool utc = offset == "Z" || offset == "z";
  if (!utc && (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') ||
               !digits(offset, 1, 2) || offset[3] != ':' || !digits(offset, 4, 2) ||
               number(offset, 1, 2) > 23 || number(offset, 4, 2) > 59)) {
    return fail("invalid offset");
  }
  std::string out(s.substr(0, at));
  out[10] = 'T';
  out.append(utc ? std::string_view("Z") : offset);
  return out;
}

Result<UpdateManifest> parse_manifest(const json& json_value) {
  if (!json_value.is_object()) return make_error(type_error("manifest", "a JSON object"));
  UpdateManifest m;

  auto version_it = json_value.find("version");
  // The older-looking key is tried only when "version" is absent; a "version" that is null is
  // found and fails the type check below.
  if (version_it == json_value.end()) version_it = json_value.find("name");
  if (version_it == json_value.end()) return make_error("missing field `version`");
  if (!version_it->is_string()) return make_error(type_error("version", "a string"));
  auto version = parse_version(version_it->get<std::string>());
  if (!version) return make_error(version.error());
  m.version = std::move(version.value());

  auto notes = optional_string(json_value, "notes");
  if (!notes) return make_error(notes.error());
  m.notes = std::move(notes.value());

  auto date = optional_string(json_value, "pub_date");
  if (!date) return make_error(date.error());
  // The date is optional, but one that is given and malformed fails the whole manifest.
  if (date.value()) {
    auto normalized = normalize_rfc3339(*date.value());
    if (!normalized) return make_error(normalized.error());
    m.pub_date = std::move(normalized.value());
  }

  // Once this key is present, even with an empty map, the top-level url and signature are not
  // read.
  if (auto platforms = json_value.find("platforms"); platforms != json_value.end()) {
    if (!platforms->is_object()) return make_error(type_error("platforms", "a map"));
    for (const auto& [key, value] : platforms->items()) {
      // One malformed entry rejects the manifest, even if it is for another platform.
      auto entry = parse_entry(value);
      if (!entry) return make_error(entry.error());
      m.platforms.emplace(key, std::move(entry.value()));
    }
    return m;
  }

  auto url = optional_string(json_value, "url");
  if (!url) return make_error(url.error());
  if (!url.value()) return make_error("the `url` field was not set on the updater response");
  auto signature = optional_string(json_value, "signature");
  if (!signature) return make_error(signature.error());
  if (!signature.value()) {
    return make_error("the `signature` field was not set on the updater response");
  }
  m.top_level = PlatformEntry{std::move(*url.value()), std::move(*signature.value())};
  return m;
}

// The more specific key comes first: "linux", "x86_64" and "deb" give "linux-x86_64-deb", then
// "linux-x86_64".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch,
                                       std::string_view bundle_type) {
  std::string base = std::string(os) + '-' + std::string(arch);
  return {base + '-' + std::string(bundle_type), base};
}

Result<PlatformEntry> select_platform(const UpdateManifest& manifest,
                                      const std::vector<std::string>& keys) {
  // A top-level entry applies to every platform, so the keys are not consulted.
  if (manifest.top_level) return *manifest.top_level;
  // The order of the keys decides, not the order of the map.
  for (const auto& key : keys) {
    if (auto it = manifest.platforms.find(key); it != manifest.platforms.end()) return it->second;
  }
  std::string list;
  for (const auto& key : keys) list += (list.empty() ? "\"" : ", \"") + key + '"';
  return make_error("None of the fallback platforms `[" + list +
                    "]` were found in the response `platforms` object");
}

}  // namespace keldrin::updater
