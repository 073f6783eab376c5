#pragma once

// Which window-shell and plugin commands a page may call, from where, and in which window.
// The program hands the shell its table, resolved from its permission catalogue when the
// program is built; it never changes while it runs.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "keldrin/shell/router.hpp"  // not_allowed_text

namespace keldrin::shell {

// The kind of origin a page call comes from: the program's private origin, or any other.
enum class OriginKind { local, remote };

struct CommandGrant {
  OriginKind context;
  std::span<const std::string_view> windows;   // glob patterns matched against window labels
  std::span<const std::string_view> webviews;  // same, for web-view labels; none are granted
};

struct CommandGrantEntry {
  std::string_view command;  // "plugin:<plugin>|<command>"
  std::span<const CommandGrant> grants;
};

class CommandGrantTable {
 public:
  constexpr CommandGrantTable(std::span<const CommandGrantEntry> allowed,
                              std::span<const CommandGrantEntry> denied)
      : allowed_(allowed), denied_(denied) {}

  // Both sorted by the byte order of the command name.
  std::span<const CommandGrantEntry> allowed() const { return allowed_; }
  std::span<const CommandGrantEntry> denied() const { return denied_; }

  const CommandGrantEntry* find_allowed(std::string_view command) const;
  const CommandGrantEntry* find_denied(std::string_view command) const;

 private:
  std::span<const CommandGrantEntry> allowed_;
  std::span<const CommandGrantEntry> denied_;
};

// One permission of the catalogue: it allows or denies exactly one command of its plugin.
struct CatalogPermission {
  std::string_view identifier;  // "<manifest>:allow-<command>" or "<manifest>:deny-<command>"
  std::string_view command;
  bool allows;
};

struct PluginManifest {
  std::string_view identifier;
  std::string_view plugin;  // the name in "plugin:<plugin>|<command>"; empty for sets only
  std::span<const std::string_view> default_set;  // qualified permission or set references
  std::span<const CatalogPermission> permissions;
};

// Who is calling: the kind of the page's origin and the label of its window.
struct PageCaller {
  OriginKind origin;
  std::string_view window_label;
};

// Whether `catalogue` knows `command` ("plugin:<plugin>|<command>"), granted or not.
bool catalogue_has_command(std::span<const PluginManifest> catalogue, std::string_view command);

// Plugin commands carry the "plugin:" prefix; every other name is one of the program's own.
bool is_plugin_command(std::string_view command);

// Decides whether a page call may run. Returns nothing when it is admitted, otherwise the
// refusal text the page receives (not_allowed_text); a refused command must not run.
std::optional<std::string> refuse_command(const CommandGrantTable& table, std::string_view command,
                                          const PageCaller& caller);

}  // namespace keldrin::shell
