/*
 * Decides whether a page may run a command, judging by the command's name, the kind of origin and
 * the window label. refuse_command looks the name up in the table's denied and allowed lists and
 * tests the caller against the grants of the entry it finds. catalogue_has_command stands apart:
 * it reads only the plugin manifests, so its answer says nothing about grants.
 */
#include "keldrin/shell/admission.hpp"

#include <fnmatch.h>

#include <algorithm>

namespace keldrin::shell {
namespace {

const CommandGrantEntry* find(std::span<const CommandGrantEntry> entries,
                              std::string_view command) {
  // Binary search, so a list out of byte order can hide an entry. It stops at the first name not
  // below the command, hence the equality test: with a and c listed, b lands on c and gives null.
  const auto it = std::lower_bound(
      entries.begin(), entries.end(), command,
      [](const CommandGrantEntry& e, std::string_view c) { return e.command < c; });
  return it != entries.end() && it->command == command ? &*it : nullptr;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // fnmatch needs terminated strings; labels and patterns are short.
  const std::string p(pattern);
  const std::string l(label);
  return fnmatch(p.c_str(), l.c_str(), 0) == 0;
}

bool grants_caller(const CommandGrantEntry* entry, const PageCaller& caller) {
  // An unlisted command has no entry and so grants nothing. Origin and window must both match
  // within one grant.
  if (entry == nullptr) return false;
  return std::any_of(entry->grants.begin(), entry->grants.end(), [&](const CommandGrant& g) {
    return g.context == caller.origin &&
           std::any_of(g.windows.begin(), g.windows.end(), [&](std::string_view pattern) {
             return label_matches(pattern, caller.window_label);
           });
  });
}

}  // namespace

const CommandGrantEntry* CommandGrantTable::find_allowed(std::string_view command) const {
  return find(allowed_, command);
}

const CommandGrantEntry* CommandGrantTable::find_denied(std::string_view command) const {
  return find(denied_, command);
}

bool catalogue_has_command(std::span<const PluginManifest> catalogue, std::string_view command) {
  if (!is_plugin_command(command)) return false;
  const auto rest = command.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  const auto plugin = rest.substr(0, bar);
  const auto name = rest.substr(bar + 1);
  // The first manifest with this plugin name decides; a later one of the same name is not looked
  // at.
  for (const auto& manifest : catalogue) {
    if (manifest.plugin != plugin) continue;
    return std::any_of(manifest.permissions.begin(), manifest.permissions.end(),
                       [&](const CatalogPermission& p) { return p.command == name; });
  }
  return false;
}

bool is_plugin_command(std::string_view command) {
  return command.starts_with(kPluginPrefix);
}

std::optional<std::string> refuse_command(const CommandGrantTable& table, std::string_view command,
                                          const PageCaller& caller) {
  // The application has no manifest of its own, so its commands need no entry from the
  // private origin; from anywhere else they would need one, and there are none.
  const bool own_command = !is_plugin_command(command);
  if (own_command && caller.origin == OriginKind::local) return std::nullopt;
  // A matching denial wins over an allowance: with local grants allowing * and denying main, a
  // local page is refused in main and admitted in other windows.
  if (!grants_caller(table.find_denied(command), caller) &&
      grants_caller(table.find_allowed(command), caller)) {
    return std::nullopt;
  }
  return not_allowed_text(command);
}

}  // namespace keldrin::shell
