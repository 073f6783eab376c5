/*
 * Finds, downloads and installs new releases of the running program. check asks the endpoints in
 * turn for a manifest and returns an Update if its version is newer; download fetches that
 * update's archive into a temporary file and verifies its signature and signed version; install
 * puts it in place of the current tree. recover deals with an update that was interrupted. Checks
 * go through a helper when one is configured, while downloads and installs use the release tools,
 * which tools() obtains on demand.
 */
#include "keldrin/updater/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "keldrin/base/text.hpp"
#include "keldrin/updater/check_helper.hpp"
#include "leftovers.hpp"
#include "unique_fd.hpp"

namespace keldrin::updater {
namespace {

namespace fs = std::filesystem;

// Far past any real manifest (platforms, then an entry, then its fields).
constexpr std::size_t kMaxManifestNesting = 64;

// The name becomes part of the platform keys and of the {{arch}} placeholder, so a changed
// spelling would no longer match published manifests.
std::string build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

// Whether `url` names the https scheme. The full check of an address (check_address) belongs to
// the release tools, which are loaded on first use (or run in the check helper), not at start;
// this much is known without them, so a build that names a cleartext endpoint still fails as
// it starts.
bool names_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

// The search resumes after the inserted text, so a value that contains the placeholder itself
// cannot loop for ever. `from` must not be empty, as that would match at every position.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

}  // namespace

Result<UpdaterSettings> settings_from_json(const nlohmann::json& settings) {
  UpdaterSettings out;
  if (settings.is_object()) {
    if (auto it = settings.find("endpoints"); it != settings.end() && it->is_array()) {
      for (const auto& endpoint : *it) {
        if (!endpoint.is_string())
          return make_error("invalid type for `endpoints`: expected strings");
        out.endpoints.push_back(endpoint.get<std::string>());
      }
    }
  }
  // Settings that are not an object, or whose "endpoints" is not an array, also end here, since
  // they leave the list empty.
  if (out.endpoints.empty()) return make_error("Updater does not have any endpoints set.");
  auto key = settings.find("pubkey");
  if (key == settings.end() || !key->is_string()) return make_error("missing field `pubkey`");
  out.pubkey = key->get<std::string>();
  return out;
}

UpdaterEnvironment current_environment(std::string current_version) {
  UpdaterEnvironment env;
  env.current_version = std::move(current_version);
  env.target = "linux";
  env.arch = build_arch();
  env.bundle_type = "tar";
  std::error_code ec;
  // If the link cannot be read, the path is left empty and no error is raised here.
  env.executable = fs::read_symlink("/proc/self/exe", ec);
  const auto module = release_tools_module_path(env.executable);
  // Opens the module file now but loads it on first use, so the code that later runs is from the
  // file present at start.
  env.release_tools = release_tools_module(module);
  env.check_helper = CheckHelper(check_helper_path(module));
  return env;
}

// The file is removed while its lock is still held, and the lock is closed last. A negative
// lock_fd_ means there is nothing to close.
DownloadedUpdate::~DownloadedUpdate() {
  std::error_code ec;
  fs::remove(file_, ec);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// keys_ is computed from env_, so env_ must be declared before keys_ in the class: members are
// initialised in declaration order.
Updater::Updater(UpdaterSettings settings, UpdaterEnvironment environment, Version current)
    : settings_(std::move(settings)),
      env_(std::move(environment)),
      current_(std::move(current)),
      keys_(platform_keys(env_.target, env_.arch, env_.bundle_type)) {}

// Does everything that can fail before construction, so an Updater that exists has at least one
// endpoint, https endpoints and a parsed current version.
Result<std::unique_ptr<Updater>> Updater::create(UpdaterSettings settings,
                                                 UpdaterEnvironment environment) {
  if (settings.endpoints.empty()) return make_error("Updater does not have any endpoints set.");
  for (const auto& endpoint : settings.endpoints) {
    if (!names_https(endpoint)) return make_error(kInsecureEndpoint);
  }
  auto current = parse_version(environment.current_version);
  if (!current) return make_error(current.error());
  return std::unique_ptr<Updater>(
      new Updater(std::move(settings), std::move(environment), std::move(current.value())));
}

// The options carry the address of cancelled_, not its value, so they must not outlive this
// Updater.
HttpOptions Updater::http_options(std::chrono::milliseconds deadline,
                                  std::uint64_t max_body) const {
  return HttpOptions{"keldrin-updater/" + env_.current_version,
                     env_.ca_file,
                     &cancelled_,
                     settings_.endpoints,
                     deadline,
                     max_body};
}

// Fills in the placeholders: "/{{target}}/{{arch}}" becomes "/linux/x86_64" on a 64-bit x86 build.
// The percent-encoded braces are handled as well, in upper and lower case, for endpoints that were
// URL-encoded before they got here.
std::string Updater::endpoint_url(const std::string& endpoint) const {
  std::string url = endpoint;
  const std::pair<std::string_view, const std::string&> values[] = {
      {"current_version", env_.current_version},
      {"target", env_.target},
      {"arch", env_.arch},
      {"bundle_type", env_.bundle_type}};
  for (const auto& [name, value] : values) {
    std::string n(name);
    replace_all(url, "{{" + n + "}}", value);
    replace_all(url, "%7B%7B" + n + "%7D%7D", value);
    replace_all(url, "%7b%7b" + n + "%7d%7d", value);
  }
  return url;
}

// Hands out the tools only after their full address check has passed for each endpoint;
// names_https in create looked at the scheme alone. The check is repeated on each call.
Result<const ReleaseTools*> Updater::tools() const {
  if (!env_.release_tools) return make_error("The updater cannot fetch releases in this build.");
  auto tools = env_.release_tools();
  if (!tools) return tools;
  for (const auto& endpoint : settings_.endpoints) {
    if (!tools.value()->check_address(endpoint, settings_.endpoints)) {
      return make_error(kInsecureEndpoint);
    }
  }
  return tools;
}

// Endpoints are tried in order. A failed request, a status outside 200 to 299 or an invalid
// manifest moves on to the next one; a 204, a version that is not newer, undecodable JSON or a
// missing platform entry ends the check at once.
Result<std::optional<Update>> Updater::check() const {
  // Through the helper, every address is still checked (by the helper's http_get, against
  // the endpoints); the tools' own look at the endpoints is for a check made here.
  const ReleaseTools* tools = nullptr;
  if (!env_.check_helper) {
    auto loaded = this->tools();
    if (!loaded) return make_error(loaded.error());
    tools = loaded.value();
  }
  std::optional<std::string> remembered;
  for (const auto& endpoint : settings_.endpoints) {
    const auto url = endpoint_url(endpoint);
    const auto options = http_options(env_.limits.check_deadline, env_.limits.manifest_bytes);
    // A null `tools` means the helper is configured, which is what makes the dereference of
    // check_helper valid.
    auto response = tools != nullptr
                        ? tools->http_get(url, "application/json", options)
                        : http_get_in_helper(*env_.check_helper, url, "application/json", options);
    if (!response) {
      // The latest remembered error is the one reported if no endpoint gives an answer. A bad
      // status does not replace it: after a timeout at the first endpoint and a 404 at the second,
      // the timeout is returned.
      remembered = response.error();
      continue;
    }
    long status = response.value().status;
    if (status == 204) return std::optional<Update>{};
    if (status < 200 || status > 299) continue;

    // The manifest is kept and handed on whole (rawJson): nesting past any real manifest would
    // overflow the stack of whatever copies it, so it is refused before it is parsed.
    const auto& body = response.value().body;
    if (!json_nesting_within(body, kMaxManifestNesting)) {
      return make_error("error decoding response body: nested deeper than " +
                        std::to_string(kMaxManifestNesting) + " levels");
    }
    nlohmann::json json;
    try {
      json = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
      // parse_error, and out_of_range for a number past a double (1e999).
      return make_error(std::string("error decoding response body: ") + e.what());
    }
    auto manifest = parse_manifest(json);
    if (!manifest) {
      remembered = manifest.error();
      continue;
    }
    // Strictly newer: with 1.2.0 running, a manifest for 1.2.0 or 1.1.0 means no update, and later
    // endpoints are not asked.
    if (!(manifest.value().version > current_)) return std::optional<Update>{};
    auto entry = select_platform(manifest.value(), keys_);
    if (!entry) return make_error(entry.error());
    // The JSON is moved out only now, after the manifest has been read from it.
    return std::optional<Update>(Update{env_.current_version, manifest.value().version,
                                        manifest.value().pub_date, manifest.value().notes,
                                        std::move(json), std::move(entry.value())});
  }
  return make_error(remembered.value_or("Could not fetch a valid release JSON from the remote"));
}

// Returns the archive only when its signature holds and names the announced version. `downloaded`
// owns the temporary file, so each error return after its creation also deletes the file.
Result<std::unique_ptr<DownloadedUpdate>> Updater::download(
    const Update& update, const DownloadObserver& observer) const {
  auto loaded = tools();
  if (!loaded) return make_error(loaded.error());
  const ReleaseTools& tools = *loaded.value();
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) return make_error("failed to create temporary directory");
  // mkostemp replaces the X characters in place, so `name` holds the real path afterwards.
  std::string name = (tmp / (std::string(kDownloadPrefix) + "XXXXXX")).string();
  UniqueFd fd;
  std::unique_ptr<DownloadedUpdate> downloaded;
  {
    // Held from the file's creation until its lock has been tried, so that code in this process
    // which takes the same mutex cannot come between the two steps.
    std::lock_guard guard(leftovers_mutex());
    fd = UniqueFd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return make_error("failed to create temporary directory");
    UniqueFd lock = try_lock(name);
    downloaded = std::make_unique<DownloadedUpdate>(fs::path(name), lock.release());
  }

  auto status = tools.http_download(
      update.entry.url, "application/octet-stream",
      http_options(env_.limits.download_deadline, env_.limits.archive_bytes), fd.get(), observer);
  if (!status) return make_error(status.error());
  // The body has gone straight to the file, so an error page may be in it by now; returning here
  // discards it.
  if (status.value() < 200 || status.value() > 299) {
    return make_error("Download request failed with status: " + std::to_string(status.value()));
  }
  // Brings delayed write errors, such as a full disk, to light here and not as a puzzling
  // signature failure.
  if (::fsync(fd.get()) != 0) {
    return make_error(std::string("Failed to write the update to disk: ") + std::strerror(errno));
  }
  fd.reset();
  // Reports the end of the transfer, not success: the signature and version checks below can still
  // fail after it.
  if (observer.finished) observer.finished();

  auto key = tools.decode_public_key(settings_.pubkey);
  if (!key) return make_error(key.error());
  auto signature = tools.decode_signature(update.entry.signature);
  if (!signature) return make_error(signature.error());
  if (auto verified = tools.verify_file(key.value(), signature.value(), downloaded->file());
      !verified) {
    return make_error(verified.error());
  }
  // Without the signed version an old release, validly signed, could be announced as any
  // newer one and installed over the current tree; releases are always signed with it.
  auto signed_text = tools.signed_version(signature.value());
  if (!signed_text) {
    return make_error(
        "The update's signature does not name the version it was signed for (no `version:` "
        "field in its trusted comment), so it cannot be told from an older release.");
  }
  auto signed_parsed = parse_version(*signed_text);
  // Compared as texts: build metadata, which does not take part in ordering, still names
  // another build.
  if (!signed_parsed || signed_parsed.value().to_string() != update.version.to_string()) {
    // For example, an archive signed for 1.2.0 but announced as 1.3.0 is refused here, although
    // its signature is valid. Signed text that does not parse as a version ends up here too.
    return make_error("The update was signed for version " + *signed_text +
                      " but the update endpoint announced version " + update.version.to_string() +
                      ". The endpoint response may have been tampered with to force installing "
                      "a different release.");
  }
  return downloaded;
}

// Does not call tools(), so it can run at start without loading the module.
Status Updater::recover() const {
  auto tree = install_tree_of(env_.executable);
  if (!tree) return make_error(tree.error());
  return recover_interrupted_update(tree.value());
}

// Expects a file that download() returned, since the signature and version are checked there and
// not repeated in this method.
Status Updater::install(const DownloadedUpdate& downloaded) const {
  auto loaded = tools();
  if (!loaded) return make_error(loaded.error());
  auto tree = install_tree_of(env_.executable);
  if (!tree) return make_error(tree.error());
  // The executable is passed relative to the tree: for a tree /opt/app and a program
  // /opt/app/bin/app it is "bin/app", which can be looked up in the new tree as well.
  return install_archive(downloaded.file(), tree.value(),
                         env_.executable.lexically_relative(tree.value()), env_.swap,
                         *loaded.value());
}

}  // namespace keldrin::updater
