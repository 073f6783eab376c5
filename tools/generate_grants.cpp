// Resolves the permission catalogue and the application's capability into the command grant
// table, when the program is built. The running program carries only the result, so a grant
// change always means a new build and nothing about grants is read at run time.
//
// usage: keldrin_grants_gen OUTPUT.cpp CAPABILITY.json MANIFEST.json...

#include <fnmatch.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

struct Permission {
  std::string identifier;  // qualified: "<manifest>:allow-<command>"
  std::string command;
  bool allows = true;
};

struct Manifest {
  std::string identifier;
  std::string plugin;                    // empty for a manifest with no commands of its own
  std::vector<std::string> default_set;  // qualified references
  std::vector<Permission> permissions;
};

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what);
}

json read_json(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail("cannot read " + path);
  try {
    return json::parse(in);
  } catch (const json::exception& e) {
    fail(path + ": " + e.what());
  }
}

std::string kebab(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

std::string qualify(const std::string& manifest, const std::string& reference) {
  return reference.find(':') == std::string::npos ? manifest + ":" + reference : reference;
}

Manifest read_manifest(const std::string& path) {
  const json doc = read_json(path);
  Manifest m;
  m.identifier = doc.at("identifier").get<std::string>();
  m.plugin = doc.value("plugin", std::string{});
  std::set<std::string> seen;
  for (const auto& c : doc.at("commands")) {
    const auto command = c.get<std::string>();
    if (command.empty() || !seen.insert(command).second) {
      fail(path + ": empty or repeated command \"" + command + "\"");
    }
    if (m.plugin.empty()) fail(path + ": commands without a plugin name");
    m.permissions.push_back({m.identifier + ":allow-" + kebab(command), command, true});
    m.permissions.push_back({m.identifier + ":deny-" + kebab(command), command, false});
  }
  for (const auto& r : doc.at("default")) {
    m.default_set.push_back(qualify(m.identifier, r.get<std::string>()));
  }
  return m;
}

class Resolver {
 public:
  explicit Resolver(std::vector<Manifest> manifests) : manifests_(std::move(manifests)) {
    for (const auto& m : manifests_) {
      if (!by_id_.emplace(m.identifier, &m).second) fail("manifest repeated: " + m.identifier);
    }
  }

  // Expands a permission or set reference into the commands it allows or denies, each
  // named by the shell's plugin-command scheme.
  void expand(const std::string& reference, std::set<std::string>& allowed,
              std::set<std::string>& denied, int depth = 0) const {
    if (depth > 16) fail("permission sets nest too deeply at " + reference);
    const auto colon = reference.rfind(':');
    if (colon == std::string::npos) fail("unqualified permission " + reference);
    const auto manifest_id = reference.substr(0, colon);
    const auto name = reference.substr(colon + 1);
    const auto it = by_id_.find(manifest_id);
    if (it == by_id_.end()) fail("no manifest for permission " + reference);
    const Manifest& m = *it->second;
    if (name == "default") {
      for (const auto& r : m.default_set) expand(r, allowed, denied, depth + 1);
      return;
    }
    for (const auto& p : m.permissions) {
      if (p.identifier == reference) {
        (p.allows ? allowed : denied).insert("plugin:" + m.plugin + "|" + p.command);
        return;
      }
    }
    fail("unknown permission " + reference);
  }

  const std::vector<Manifest>& manifests() const { return manifests_; }

 private:
  std::vector<Manifest> manifests_;
  std::map<std::string, const Manifest*> by_id_;
};

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string emit(const Resolver& resolver, const json& capability) {
  std::set<std::string> allowed;
  std::set<std::string> denied;
  for (const auto& p : capability.at("permissions")) {
    resolver.expand(p.get<std::string>(), allowed, denied);
  }
  const auto context = capability.at("context").get<std::string>();
  if (context != "local" && context != "remote") fail("unknown context " + context);
  std::vector<std::string> windows;
  for (const auto& w : capability.at("windows")) {
    auto pattern = w.get<std::string>();
    // Patterns are checked here so that a malformed one fails the build, not a page call.
    const int probe = pattern.empty() ? -1 : fnmatch(pattern.c_str(), "", 0);
    if (probe != 0 && probe != FNM_NOMATCH) fail("bad window pattern \"" + pattern + "\"");
    windows.push_back(std::move(pattern));
  }

  std::ostringstream out;
  out << "// Generated by keldrin_grants_gen from config/grants; do not edit.\n"
      << "#include <keldrin/config/grants.hpp>\n\n"
      << "namespace keldrin::config {\nnamespace {\n\n"
      << "using shell::CatalogPermission;\nusing shell::CommandGrant;\n"
      << "using shell::CommandGrantEntry;\nusing shell::CommandGrantTable;\n"
      << "using shell::OriginKind;\nusing shell::PluginManifest;\n\n";

  out << "constexpr std::string_view kWindows[] = {";
  for (const auto& w : windows) out << quoted(w) << ", ";
  out << "};\n";
  out << "constexpr CommandGrant kGrants[] = {{OriginKind::" << context << ", kWindows, {}}};\n\n";

  // std::set orders by byte value, the order the table promises.
  auto entries = [&](const char* name, const std::set<std::string>& commands) {
    if (commands.empty()) {
      out << "constexpr std::span<const CommandGrantEntry> " << name << "{};\n";
      return;
    }
    out << "constexpr CommandGrantEntry " << name << "[] = {\n";
    for (const auto& c : commands) out << "    {" << quoted(c) << ", kGrants},\n";
    out << "};\n";
  };
  entries("kAllowed", allowed);
  entries("kDenied", denied);

  const auto& manifests = resolver.manifests();
  for (std::size_t i = 0; i < manifests.size(); ++i) {
    const auto& m = manifests[i];
    out << "\nconstexpr std::string_view kDefault" << i << "[] = {";
    for (const auto& d : m.default_set) out << quoted(d) << ", ";
    out << "};\n";
    if (!m.permissions.empty()) {
      out << "constexpr CatalogPermission kPermissions" << i << "[] = {\n";
      for (const auto& p : m.permissions) {
        out << "    {" << quoted(p.identifier) << ", " << quoted(p.command) << ", "
            << (p.allows ? "true" : "false") << "},\n";
      }
      out << "};\n";
    }
  }
  out << "\nconstexpr PluginManifest kCatalogue[] = {\n";
  for (std::size_t i = 0; i < manifests.size(); ++i) {
    const auto& m = manifests[i];
    out << "    {" << quoted(m.identifier) << ", " << quoted(m.plugin) << ", kDefault" << i << ", "
        << (m.permissions.empty() ? std::string("{}") : "kPermissions" + std::to_string(i))
        << "},\n";
  }
  out << "};\n\n}  // namespace\n\n";

  out << "const CommandGrantTable& built_in_command_grants() {\n"
      << "  static constexpr CommandGrantTable table{kAllowed, kDenied};\n"
      << "  return table;\n}\n\n"
      << "std::span<const PluginManifest> built_in_permission_catalogue() { return kCatalogue; "
         "}\n\n"
      << "}  // namespace keldrin::config\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: " << argv[0] << " OUTPUT.cpp CAPABILITY.json MANIFEST.json...\n";
    return 2;
  }
  try {
    std::vector<Manifest> manifests;
    for (int i = 3; i < argc; ++i) manifests.push_back(read_manifest(argv[i]));
    std::sort(manifests.begin(), manifests.end(),
              [](const Manifest& a, const Manifest& b) { return a.identifier < b.identifier; });
    const Resolver resolver(std::move(manifests));
    const std::string text = emit(resolver, read_json(argv[2]));
    // Rewrite only on change, so an unchanged catalogue does not rebuild its dependants.
    std::ifstream old(argv[1]);
    std::stringstream current;
    if (old) current << old.rdbuf();
    if (!old || current.str() != text) {
      std::ofstream(argv[1]) << text;
    }
  } catch (const std::exception& e) {
    std::cerr << "keldrin_grants_gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
