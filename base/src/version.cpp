/*
 * Reads version text into a Version, writes it back and orders two versions. parse_version cuts
 * off the build metadata, then the pre-release part, and splits what remains into three numbers;
 * the first piece that breaks a rule ends the parse with an error text. Ordering and writing rely
 * on what parsing ensures, namely no empty identifiers and no leading zeros in numeric pre-release
 * ones, so a Version filled in by hand has to keep to the same rules.
 */
#include "keldrin/base/version.hpp"

#include <algorithm>
#include <charconv>

namespace keldrin {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

Result<std::uint64_t> parse_number(std::string_view s, const char* what) {
  if (!is_digits(s)) return make_error(std::string("invalid ") + what + " version number");
  if (s.size() > 1 && s[0] == '0') {
    return make_error(std::string("invalid leading zero in ") + what + " version number");
  }
  std::uint64_t n = 0;
  // The text is known to be digits only, so overflow is what can fail here: 18446744073709551615
  // fits, one more does not.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc{} || end != s.data() + s.size()) {
    return make_error(std::string("value of ") + what + " version number exceeds u64::MAX");
  }
  return n;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and empty text gives one empty part. The
// callers' checks can therefore refuse doubled, leading and trailing separators. The parts are
// views into `s` and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    auto at = s.find(sep, start);
    parts.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool numeric_rules,
                                                   const char* what) {
  std::vector<std::string> ids;
  for (auto part : split(s, '.')) {
    if (!is_identifier(part)) return make_error(std::string("invalid ") + what + " identifier");
    // Pre-release 1.0.0-01 is refused, while build metadata, which passes false, may hold 001. An
    // identifier such as 0a is not numeric and passes either way.
    if (numeric_rules && is_digits(part) && part.size() > 1 && part[0] == '0') {
      return make_error(std::string("invalid leading zero in ") + what + " identifier");
    }
    ids.emplace_back(part);
  }
  return ids;
}

// Pre-release identifiers: numeric ones compare as numbers and rank below alphanumeric
// ones; a shorter list ranks below a longer one it prefixes.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = is_digits(a[i]);
    bool bn = is_digits(b[i]);
    if (an && bn) {
      // Without leading zeros the longer digit string is the larger number: "9" ranks below "10"
      // by length, and equal lengths compare digit by digit. Nothing is converted, so identifiers
      // too long for 64 bits still order correctly.
      if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
      if (auto c = a[i] <=> b[i]; c != 0) return c;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i] <=> b[i]; c != 0) {
      return c;
    }
  }
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    // Empty output marks the first identifier, which works because identifiers are not empty.
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

std::string Version::to_string() const {
  std::string out =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) out += '-' + join(pre);
  if (!build.empty()) out += '+' + join(build);
  return out;
}

std::weak_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compare_identifiers(a.pre, b.pre);
}

Result<Version> parse_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (text.empty()) return make_error("empty string, expected a semver version");

  Version v;
  std::string_view core = text;
  std::string_view build;
  // Build metadata goes first because it may contain dashes: in 1.0.0+a-b the dash must not start
  // a pre-release part.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    auto ids = parse_identifiers(build, false, "build metadata");
    if (!ids) return make_error(ids.error());
    v.build = std::move(ids.value());
  }
  // The first dash ends the numbers; later ones belong to the identifiers, so 1.0.0-rc-1 has the
  // single identifier "rc-1". A dash with nothing after it fails as an empty identifier.
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    auto ids = parse_identifiers(core.substr(dash + 1), true, "pre-release");
    if (!ids) return make_error(ids.error());
    v.pre = std::move(ids.value());
    core = core.substr(0, dash);
  }
  auto numbers = split(core, '.');
  if (numbers.size() != 3) {
    return make_error("unexpected end of input while parsing version number: " + std::string(text));
  }
  const char* names[] = {"major", "minor", "patch"};
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = parse_number(numbers[i], names[i]);
    if (!n) return make_error(n.error() + ": " + std::string(text));
    *fields[i] = n.value();
  }
  return v;
}

}  // namespace keldrin
