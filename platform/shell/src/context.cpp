#include "keldrin/shell/context.hpp"

#include <cctype>
#include <charconv>

namespace keldrin::shell {
namespace {

Result<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos)
    return make_error("expected a number, found \"" + std::string(s) + "\"");
  // A lone "0" passes, "080" does not.
  if (s.size() > 1 && s[0] == '0') return make_error("leading zero in \"" + std::string(s) + "\"");
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Only digits get this far, so a failure here means the value does not fit 64 bits.
  if (ec != std::errc{} || end != s.data() + s.size()) {
    return make_error("number out of range: \"" + std::string(s) + "\"");
  }
  return value;
}

}  // namespace

Result<Address> Address::parse(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    return make_error("relative address: \"" + std::string(text) + "\"");
  }
  Address a;
  a.scheme = std::string(text.substr(0, scheme_end));
  for (char c : a.scheme) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
      return make_error("invalid scheme in \"" + std::string(text) + "\"");
    }
  }
  std::string_view rest = text.substr(scheme_end + 3);
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  a.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // A colon with nothing after it, as in "host:", is refused because parse_number rejects empty
  // text.
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    auto port = parse_number(authority.substr(colon + 1));
    if (!port || port.value() > 65535)
      return make_error("invalid port in \"" + std::string(text) + "\"");
    a.port = static_cast<std::uint16_t>(port.value());
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return make_error("empty host in \"" + std::string(text) + "\"");
  a.host = std::string(authority);
  return a;
}

}  // namespace keldrin::shell
