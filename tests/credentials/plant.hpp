#pragma once

#include <keldrin/build_settings.hpp>
#include <string>
#include <string_view>

namespace keldrin::testing {

// The service name the program stores its items under.
inline constexpr std::string_view kService = build_settings::identifier;

// Stores raw bytes under our service name and this account through libsecret's own
// password calls, the way another program sharing the keyring would (it also tags the
// item with its own schema name). Answers the library's error text, or "" on success.
std::string plant_foreign_item(const std::string& account, const std::string& bytes);

}  // namespace keldrin::testing
