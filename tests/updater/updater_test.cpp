// The updater against a real HTTPS server on loopback, real minisign signatures and real
// archives: check, download with verification, and install over a real install tree.
#include "keldrin/updater/updater.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <regex>
#include <keldrin/build_settings.hpp>

#include "fixtures.hpp"
#include "https_server.hpp"
#include "keldrin/updater/archive.hpp"

namespace keldrin::updater {
namespace {

bool says_how_long(const std::string& text) {
  return std::regex_search(text, std::regex{"[0-9]+ ?(ms|milliseconds)\\b"});
}

namespace fs = std::filesystem;
using nlohmann::json;
using test::Answer;
using test::TarEntry;

constexpr const char* kManifestPath = "/desktop/latest.json";
constexpr const char* kArchivePath = "/releases/keldrin.tar.gz";

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Downloads and staging folders land inside the test's own folder.
    if (const char* tmp = getenv("TMPDIR")) saved_tmpdir = tmp;
    setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
    fs::create_directories(dir.path() / "tmp");
    auto cert = test::make_certificate(dir.path());
    server = std::make_unique<test::HttpsServer>(cert, dir.path() / "key.pem");
    key = test::make_minisign_key(dir.path(), "release");

    installed = dir.path() / "prefix" / "lib";
    test::write_tar_gz(dir.path() / "installed.tar.gz", test::release_entries("0.1.7"));
    ASSERT_TRUE(extract_archive_for_setup(dir.path() / "installed.tar.gz", installed));
    environment.current_version = "0.1.7";
    environment.target = "linux";
    environment.arch = "x86_64";
    environment.bundle_type = "tar";
    environment.executable = installed / "keldrin" / "bin" / "keldrin";
    environment.ca_file = cert;
    environment.release_tools = linked_release_tools_source();
    before = test::snapshot(installed);
  }

  void TearDown() override {
    if (saved_tmpdir) {
      setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  static bool extract_archive_for_setup(const fs::path& archive, const fs::path& into) {
    fs::create_directories(into);
    return std::system(
               ("tar -xzf '" + archive.string() + "' -C '" + into.string() + "'").c_str()) == 0;
  }

  std::unique_ptr<Updater> make_updater() {
    auto updater = Updater::create({{server->url(kManifestPath)}, key.public_base64}, environment);
    EXPECT_TRUE(updater.ok()) << (updater.ok() ? "" : updater.error());
    return std::move(updater.value());
  }

  // Publishes `entries` as the release archive signed as asked (by default as the packaging
  // signs: the trusted comment names the version) and a manifest for it.
  void publish(const std::vector<TarEntry>& entries, const std::string& version = "0.1.8",
               test::SignOptions options = {}, const test::MinisignKey* signer = nullptr) {
    fs::path archive = dir.path() / "release.tar.gz";
    test::write_tar_gz(archive, entries);
    if (options.trusted_comment.empty()) {
      options.trusted_comment = "timestamp:1765843200\tversion:" + version;
    }
    std::string signature = test::sign(signer != nullptr ? *signer : key, archive, options);
    publish_archive(archive, signature, version);
  }

  void publish_archive(const fs::path& archive, const std::string& signature,
                       const std::string& version, std::string url = "") {
    server->set(kArchivePath, Answer::archive(archive));
    if (url.empty()) url = server->url(kArchivePath);
    json manifest = {
        {"version", version},
        {"platforms", {{"linux-x86_64-tar", {{"url", url}, {"signature", signature}}}}}};
    server->set(kManifestPath, Answer::text(200, manifest.dump()));
  }

  // check, download and install, the way the page's download-and-install runs them.
  Status update_now() {
    auto updater = make_updater();
    auto update = updater->check();
    if (!update) return make_error(update.error());
    if (!update.value()) return make_error("no update offered");
    auto downloaded = updater->download(*update.value(), {});
    if (!downloaded) return make_error(downloaded.error());
    return updater->install(*downloaded.value());
  }

  void expect_unchanged() {
    EXPECT_EQ(test::snapshot(installed), before);
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp")) << "temporary files left behind";
  }

  std::optional<std::string> saved_tmpdir;
  test::TempDir dir;
  std::unique_ptr<test::HttpsServer> server;
  test::MinisignKey key;
  fs::path installed;  // the folder that holds the install tree
  UpdaterEnvironment environment;
  std::map<std::string, std::string> before;
};

TEST_F(UpdaterTest, RefusesSettingsWithoutAnHttpsEndpoint) {
  struct Case {
    std::vector<std::string> endpoints;
    const char* error;
  } cases[] = {
      {{}, "Updater does not have any endpoints set."},
      {{"http://127.0.0.1/desktop/latest.json"},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{"https://127.0.0.1/a.json", "ftp://127.0.0.1/b.json"},
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{"not a url"}, "The configured updater endpoint must use a secure protocol like `https`."},
  };
  for (const auto& c : cases) {
    auto updater = Updater::create({c.endpoints, key.public_base64}, environment);
    ASSERT_FALSE(updater.ok());
    EXPECT_EQ(updater.error(), c.error);
  }
}

// The scheme is all that is known of an endpoint before the release tools are loaded; what
// only their address parser refuses is refused by the first check.
TEST_F(UpdaterTest, RefusesAtTheFirstCheckAnEndpointTheToolsCannotRead) {
  for (const char* endpoint : {"https://", "https://[::1/latest.json", "HTTPS://"}) {
    auto updater = Updater::create({{endpoint}, key.public_base64}, environment);
    ASSERT_TRUE(updater.ok()) << endpoint << ": " << updater.error();
    auto update = updater.value()->check();
    ASSERT_FALSE(update.ok()) << endpoint;
    EXPECT_EQ(update.error(),
              "The configured updater endpoint must use a secure protocol like `https`.");
  }
}

// The program makes its checks through the helper process; what a check gives, an offer or an
// error text, is the same as when it is made here, and no release tools are loaded for it.
TEST_F(UpdaterTest, ChecksThroughTheHelperAsTheyAreMadeHere) {
  const std::string url = server->url(kArchivePath);
  const json entry = {{"url", url}, {"signature", "c2ln"}};
  struct Case {
    const char* name;
    std::string endpoint;  // empty: the test server's manifest
    Answer answer;
  } cases[] = {
      {"newer", "",
       Answer::text(
           200, json{{"version", "0.1.8"}, {"platforms", {{"linux-x86_64-tar", entry}}}}.dump())},
      {"no update", "", Answer::text(204, "")},
      {"server failure", "", Answer::text(500, "oops")},
      {"not JSON", "", Answer::text(200, "<html>")},
      {"larger than a manifest may be", "", Answer::text(200, std::string(4096, ' '))},
      {"an endpoint the tools cannot read", "https://", Answer::text(204, "")},
      {"nobody listening", "https://127.0.0.1:1/latest.json", Answer::text(204, "")},
  };
  environment.limits.manifest_bytes = 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->set(kManifestPath, c.answer);
    const std::string endpoint = c.endpoint.empty() ? server->url(kManifestPath) : c.endpoint;
    auto here = Updater::create({{endpoint}, key.public_base64}, environment).value()->check();
    UpdaterEnvironment helped = environment;
    helped.check_helper = CheckHelper(KELDRIN_UPDATE_CHECK_HELPER);
    helped.release_tools = []() -> Result<const ReleaseTools*> {
      ADD_FAILURE() << "a check through the helper loaded the release tools";
      return make_error("not loaded");
    };
    auto through = Updater::create({{endpoint}, key.public_base64}, helped).value()->check();
    ASSERT_EQ(through.ok(), here.ok()) << (here.ok() ? through.error() : here.error());
    if (!here.ok()) {
      EXPECT_EQ(through.error(), here.error());
      continue;
    }
    ASSERT_EQ(through.value().has_value(), here.value().has_value());
    if (here.value()) {
      EXPECT_EQ(through.value()->version.to_string(), here.value()->version.to_string());
      EXPECT_EQ(through.value()->entry.url, here.value()->entry.url);
    }
  }
}

TEST_F(UpdaterTest, ReportsACheckHelperThatCannotRun) {
  publish(test::release_entries("0.1.8"));
  const fs::path helper = dir.path() / "keldrin-update-check";
  struct Case {
    const char* name;
    std::optional<std::string> script;  // none: no file at all
    std::string error;
  } cases[] = {
      {"missing", std::nullopt,
       "The updater cannot fetch releases: " + helper.string() + ": No such file or directory"},
      {"ends without an answer", "#!/bin/sh\nexit 3\n",
       "The updater cannot fetch releases: " + helper.string() + ": ended without an answer"},
      {"answers what it does not speak", "#!/bin/sh\nprintf 'hello'\n",
       "The updater cannot fetch releases: " + helper.string() +
           ": answered in a form it does not speak"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(helper);
    if (c.script) {
      test::write_file(helper, *c.script);
      fs::permissions(helper, fs::perms::owner_all);
    }
    environment.check_helper = CheckHelper(helper);
    auto update = make_updater()->check();
    ASSERT_FALSE(update.ok());
    EXPECT_EQ(update.error(), c.error);
  }
  expect_unchanged();
}

// The program loads the release tools from a module on the first check, through the file it
// opened at start: an update that replaces the install tree first (and with it the module,
// now another build's) does not change what this run loads.
TEST_F(UpdaterTest, ChecksThroughTheModuleOpenedAtStart) {
  publish(test::release_entries("0.1.8"));
  const fs::path module = dir.path() / "old/lib/keldrin/keldrin-updater-tools.so";
  fs::create_directories(module.parent_path());
  fs::copy_file(KELDRIN_UPDATER_TOOLS_MODULE, module);
  environment.release_tools = release_tools_module(module);
  fs::remove(module);
  test::write_file(module, "another build's module\n");

  auto update = make_updater()->check();
  ASSERT_TRUE(update.ok()) << update.error();
  ASSERT_TRUE(update.value().has_value());
  EXPECT_EQ(update.value()->version.to_string(), "0.1.8");
}

// The same holds for the check's helper: it runs from the file opened at start, so an update
// that replaced the install tree meanwhile (the new tree's helper being another build's, here
// one that always says there is nothing new) does not change what this run's checks run.
TEST_F(UpdaterTest, ChecksThroughTheHelperOpenedAtStart) {
  publish(test::release_entries("0.1.8"));
  const fs::path tree = dir.path() / "tree";
  const fs::path helper = tree / "lib/keldrin/keldrin-update-check";
  fs::create_directories(helper.parent_path());
  fs::copy_file(KELDRIN_UPDATE_CHECK_HELPER, helper);
  environment.check_helper = CheckHelper(helper);
  environment.release_tools = []() -> Result<const ReleaseTools*> {
    return make_error("a check through the helper loaded the release tools");
  };
  auto updater = make_updater();

  // The new tree is moved into place, the old one moved aside and deleted.
  const fs::path next = dir.path() / "next";
  fs::create_directories(next / "lib/keldrin");
  test::write_file(next / "lib/keldrin/keldrin-update-check", "#!/bin/sh\nprintf '204\\n'\n");
  fs::permissions(next / "lib/keldrin/keldrin-update-check", fs::perms::owner_all);
  fs::rename(tree, dir.path() / "old");
  fs::rename(next, tree);
  fs::remove_all(dir.path() / "old");

  auto update = updater->check();
  ASSERT_TRUE(update.ok()) << update.error();
  ASSERT_TRUE(update.value().has_value()) << "checked through the new tree's helper";
  EXPECT_EQ(update.value()->version.to_string(), "0.1.8");
}

// A module that is missing or is not the updater's fails every check and download with a
// message (which the page is given), and leaves the program running.
TEST_F(UpdaterTest, ReportsAReleaseToolsModuleThatCannotBeLoaded) {
  publish(test::release_entries("0.1.8"));
  const fs::path module = dir.path() / "keldrin-updater-tools.so";
  struct Case {
    const char* name;
    std::optional<fs::path> copy_of;  // none: no file at all
    std::optional<std::string> content;
    std::string error_end;
  } cases[] = {
      {"missing", std::nullopt, std::nullopt, ": No such file or directory"},
      {"not a shared object", std::nullopt, "text\n", ""},
      {"another library", fs::path(KELDRIN_OTHER_SHARED_LIBRARY), std::nullopt,
       ": not the updater's module"},
      {"another build's module", fs::path(KELDRIN_OTHER_BUILD_MODULE), std::nullopt,
       ": made for version 0.0.0-other, not " + std::string(keldrin::build_settings::version)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(module);
    if (c.copy_of) fs::copy_file(*c.copy_of, module);
    if (c.content) test::write_file(module, *c.content);
    environment.release_tools = release_tools_module(module);
    auto updater = make_updater();
    auto update = updater->check();
    ASSERT_FALSE(update.ok());
    const std::string prefix = "The updater cannot fetch releases: " + module.string() + ": ";
    EXPECT_EQ(update.error().rfind(prefix, 0), 0u) << update.error();
    EXPECT_TRUE(update.error().ends_with(c.error_end)) << update.error();
    // Loading is tried once; the download gives the same answer.
    Update offered{"0.1.7", parse_version("0.1.8").value(), {}, {}, json(nullptr), {}};
    auto downloaded = updater->download(offered, {});
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(downloaded.error(), update.error());
  }
  expect_unchanged();
}

TEST_F(UpdaterTest, CheckReadsTheManifestAsReleaseServersWriteIt) {
  const std::string url = "https://example.invalid/k.tar.gz";
  auto entry = json{{"url", url}, {"signature", "c2ln"}};
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* offered;  // version offered, or nullptr for no update
    const char* error;    // error text (prefix), or nullptr
  } cases[] = {
      {"no update", 204, "", nullptr, nullptr},
      {"server failure", 500, "oops", nullptr,
       "Could not fetch a valid release JSON from the remote"},
      {"not JSON", 200, "<html>", nullptr, "error decoding response body: "},
      // found by fuzzing: a number past a double is nlohmann's out_of_range, not a parse_error
      {"a number past a double", 200, R"({"version":"0.1.8","notes":1e999})", nullptr,
       "error decoding response body: "},
      {"nested past any manifest", 200,
       R"({"version":"0.1.8","x":)" + std::string(20000, '[') + std::string(20000, ']') + "}",
       nullptr, "error decoding response body: nested deeper than 64 levels"},
      {"missing version", 200, json{{"platforms", {{"linux-x86_64-tar", entry}}}}.dump(), nullptr,
       "missing field `version`"},
      {"same version", 200, json{{"version", "0.1.7"}, {"url", url}, {"signature", "s"}}.dump(),
       nullptr, nullptr},
      {"same version with v", 200,
       json{{"version", "v0.1.7"}, {"url", url}, {"signature", "s"}}.dump(), nullptr, nullptr},
      {"newer", 200,
       json{{"version", "0.1.8"}, {"platforms", {{"linux-x86_64-tar", entry}}}}.dump(), "0.1.8",
       nullptr},
      {"newer with v", 200,
       json{{"version", "v0.1.8"}, {"platforms", {{"linux-x86_64-tar", entry}}}}.dump(), "0.1.8",
       nullptr},
      {"newer pre-release", 200,
       json{{"version", "0.1.8-beta.1"}, {"platforms", {{"linux-x86_64-tar", entry}}}}.dump(),
       "0.1.8-beta.1", nullptr},
      {"pre-release of the current version", 200,
       json{{"version", "0.1.7-beta.1"}, {"platforms", {{"linux-x86_64-tar", entry}}}}.dump(),
       nullptr, nullptr},
      {"older", 200, json{{"version", "0.1.6"}, {"url", url}, {"signature", "s"}}.dump(), nullptr,
       nullptr},
      {"os-arch key only", 200,
       json{{"version", "0.1.8"}, {"platforms", {{"linux-x86_64", entry}}}}.dump(), "0.1.8",
       nullptr},
      {"another architecture only", 200,
       json{{"version", "0.1.8"}, {"platforms", {{"linux-aarch64", entry}}}}.dump(), nullptr,
       "None of the fallback platforms `[\"linux-x86_64-tar\", \"linux-x86_64\"]` were found in "
       "the response `platforms` object"},
      {"top-level url and signature", 200,
       json{{"version", "0.1.8"}, {"url", url}, {"signature", "c2ln"}}.dump(), "0.1.8", nullptr},
      {"top-level url without signature", 200, json{{"version", "0.1.8"}, {"url", url}}.dump(),
       nullptr, "the `signature` field was not set on the updater response"},
      {"top-level signature without url", 200,
       json{{"version", "0.1.8"}, {"signature", "c2ln"}}.dump(), nullptr,
       "the `url` field was not set on the updater response"},
      {"name instead of version", 200,
       json{{"name", "v0.1.9"}, {"platforms", {{"linux-x86_64-tar", entry}}}}.dump(), "0.1.9",
       nullptr},
      {"free-text date", 200,
       json{{"version", "0.1.8"}, {"pub_date", "December 1st"}, {"url", url}, {"signature", "s"}}
           .dump(),
       nullptr, "the `pub_date` is not an RFC 3339 date"},
      {"unparsable version", 200, json{{"version", "0.1"}, {"url", url}, {"signature", "s"}}.dump(),
       nullptr, "unexpected end of input"},
  };
  auto updater = make_updater();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->set(kManifestPath, Answer::text(c.status, c.body));
    auto result = updater->check();
    if (c.error != nullptr) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error();
    if (c.offered == nullptr) {
      EXPECT_FALSE(result.value().has_value());
      continue;
    }
    ASSERT_TRUE(result.value().has_value());
    const Update& update = *result.value();
    EXPECT_EQ(update.version.to_string(), c.offered);
    EXPECT_EQ(update.current_version, "0.1.7");
    EXPECT_EQ(update.entry.url, url);
    EXPECT_EQ(update.raw_json, json::parse(c.body));
  }
  for (const auto& seen : server->requests()) {
    EXPECT_EQ(seen.accept, "application/json");
    EXPECT_EQ(seen.user_agent, "keldrin-updater/0.1.7");
  }
}

TEST_F(UpdaterTest, CheckGivesTheDateAndNotes) {
  server->set(kManifestPath, Answer::text(200, json{{"version", "0.1.8"},
                                                    {"notes", "Faster sync"},
                                                    {"pub_date", "2026-12-01t10:00:00.5z"},
                                                    {"url", "https://example.invalid/a"},
                                                    {"signature", "s"}}
                                                   .dump()));
  auto result = make_updater()->check();
  ASSERT_TRUE(result.ok() && result.value()) << (result.ok() ? "no update" : result.error());
  EXPECT_EQ(result.value()->date, "2026-12-01T10:00:00.5Z");
  EXPECT_EQ(result.value()->body, "Faster sync");

  server->set(kManifestPath, Answer::text(200, json{{"version", "0.1.8"},
                                                    {"pub_date", "2026-02-30T10:00:00+01:00"},
                                                    {"url", "u"},
                                                    {"signature", "s"}}
                                                   .dump()));
  EXPECT_FALSE(make_updater()->check().ok()) << "30 February is no date";
}

TEST_F(UpdaterTest, CheckFillsThePlaceholdersAndMovesOnToTheNextEndpoint) {
  server->set(
      "/linux/x86_64/0.1.7/tar",
      Answer::text(
          200, json{{"version", "0.1.8"}, {"url", "https://example.invalid/a"}, {"signature", "s"}}
                   .dump()));
  auto updater = Updater::create(
      {{server->url("/down"), server->url("/{{target}}/{{arch}}/%7B%7Bcurrent_version%7D%7D/"
                                          "{{bundle_type}}")},
       key.public_base64},
      environment);
  ASSERT_TRUE(updater.ok());
  auto result = updater.value()->check();
  ASSERT_TRUE(result.ok() && result.value()) << (result.ok() ? "no update" : result.error());
  auto seen = server->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].target, "/linux/x86_64/0.1.7/tar");
}

TEST_F(UpdaterTest, CheckReportsAnUntrustedCertificate) {
  environment.ca_file.reset();  // the system's store does not know the test's certificate
  server->set(kManifestPath, Answer::text(204, ""));
  auto result = make_updater()->check();
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().find("certificate"), std::string::npos) << result.error();
}

TEST_F(UpdaterTest, DownloadAndInstallReplacesTheTree) {
  struct Case {
    const char* name;
    test::SignOptions sign;
  } cases[] = {
      {"prehashed signature", {}},
      {"legacy signature", {true, ""}},
      {"trusted comment naming the announced version", {false, "timestamp:1\tversion:v0.1.8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(test::release_entries("0.1.8"), "0.1.8", c.sign);
    auto status = update_now();
    ASSERT_TRUE(status.ok()) << status.error();
    fs::path fresh = dir.path() / "fresh";
    fs::remove_all(fresh);
    extract_archive_for_setup(dir.path() / "release.tar.gz", fresh);
    EXPECT_EQ(test::snapshot(installed), test::snapshot(fresh));
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
    // Back to the old tree for the next case.
    fs::remove_all(installed);
    extract_archive_for_setup(dir.path() / "installed.tar.gz", installed);
  }
}

TEST_F(UpdaterTest, DownloadReportsProgress) {
  publish(test::release_entries("0.1.8"));
  auto updater = make_updater();
  auto update = updater->check();
  ASSERT_TRUE(update.ok() && update.value());
  std::optional<std::uint64_t> announced;
  int started = 0;
  std::uint64_t received = 0;
  DownloadObserver observer;
  observer.started = [&](std::optional<std::uint64_t> length) {
    ++started;
    announced = length;
  };
  observer.chunk = [&](std::size_t chunk) { received += chunk; };
  auto downloaded = updater->download(*update.value(), observer);
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  EXPECT_EQ(started, 1);
  auto size = fs::file_size(dir.path() / "release.tar.gz");
  EXPECT_EQ(announced, size);
  EXPECT_EQ(received, size);
  EXPECT_EQ(server->requests().back().accept, "application/octet-stream");
  EXPECT_EQ(test::read_file(downloaded.value()->file()),
            test::read_file(dir.path() / "release.tar.gz"));
}

TEST_F(UpdaterTest, FailedUpdatesLeaveTheTreeUntouched) {
  auto other_key = test::make_minisign_key(dir.path(), "other");
  using K = TarEntry::Kind;
  auto with = [](TarEntry extra) {
    auto entries = test::release_entries("0.1.8");
    entries.push_back(std::move(extra));
    return entries;
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;  // prefix
  } cases[] = {
      {"signed by another key",
       [&] { publish(test::release_entries("0.1.8"), "0.1.8", {}, &other_key); },
       "The signature was created with a different key than the one provided"},
      {"signed for another version",
       [&] {
         publish(test::release_entries("0.1.8"), "0.1.8", {false, "version:0.1.9"});
       },
       "The update was signed for version 0.1.9 but the update endpoint announced version 0.1.8. "
       "The endpoint response may have been tampered with to force installing a different "
       "release."},
      {"trusted comment naming no version (minisign's default)",
       [&] {
         fs::path archive = dir.path() / "release.tar.gz";
         test::write_tar_gz(archive, test::release_entries("0.1.8"));
         publish_archive(archive, test::sign(key, archive), "0.1.8");
       },
       "The update's signature does not name the version it was signed for"},
      {"version field only as part of another field",
       [&] {
         publish(test::release_entries("0.1.8"), "0.1.8",
                 {false, "timestamp:1\tfile:version:0.1.8"});
       },
       "The update's signature does not name the version it was signed for"},
      {"signed for the same version with other build metadata",
       [&] {
         publish(test::release_entries("0.1.8"), "0.1.8", {false, "version:0.1.8+other"});
       },
       "The update was signed for version 0.1.8+other but the update endpoint announced version "
       "0.1.8."},
      {"tampered archive",
       [&] {
         publish(test::release_entries("0.1.8"));
         auto archive = dir.path() / "release.tar.gz";
         auto bytes = test::read_file(archive);
         bytes[bytes.size() / 2] ^= 0x01;
         test::write_file(archive, bytes);
       },
       "The signature verification failed"},
      {"tampered trusted comment",
       [&] {
         fs::path archive = dir.path() / "release.tar.gz";
         test::write_tar_gz(archive, test::release_entries("0.1.8"));
         test::sign(key, archive, {false, "version:0.1.9"});
         auto sig = test::read_file(archive.string() + ".minisig");
         sig.replace(sig.find("version:0.1.9"), 13, "version:0.1.8");
         publish_archive(archive, test::base64(sig), "0.1.8");
       },
       "The signature verification failed"},
      {"signature not base64",
       [&] { publish_archive(dir.path() / "installed.tar.gz", "%%% not base64 %%%", "0.1.8"); },
       "The signature "},
      {"signature of another algorithm",
       [&] {
         fs::path archive = dir.path() / "release.tar.gz";
         test::write_tar_gz(archive, test::release_entries("0.1.8"));
         test::sign(key, archive);
         auto sig = test::read_file(archive.string() + ".minisig");
         auto lines = sig.find('\n') + 1;
         auto raw = sig.substr(lines, sig.find('\n', lines) - lines);
         // The first two bytes name the algorithm.
         std::string decoded(74, '\0');
         size_t len = 0;
         sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                           raw.data(), raw.size(), nullptr, &len, nullptr,
                           sodium_base64_VARIANT_ORIGINAL);
         decoded[1] = 'x';
         sig.replace(lines, raw.size(), test::base64(decoded));
         publish_archive(archive, test::base64(sig), "0.1.8");
       },
       "Unexpected signature algorithm"},
      {"garbled signature file",
       [&] { publish_archive(dir.path() / "installed.tar.gz", test::base64("hello\n"), "0.1.8"); },
       "Invalid encoding in minisign data"},
      {"archive missing on the server",
       [&] {
         publish(test::release_entries("0.1.8"));
         server->set(kArchivePath, Answer::text(404, "gone"));
       },
       "Download request failed with status: 404"},
      {"download cut off half-way",
       [&] {
         publish(test::release_entries("0.1.8"));
         server->set(kArchivePath, Answer::archive(dir.path() / "release.tar.gz", true));
       },
       "error sending request"},
      {"path traversal",
       [&] {
         publish(with({"keldrin/../../escaped", K::file, "x"}));
       },
       "The update archive holds an entry outside its folder: keldrin/../../escaped"},
      {"absolute path",
       [&] {
         publish(with({"/tmp/keldrin-escaped", K::file, "x"}));
       },
       "The update archive holds an entry outside its folder: /tmp/keldrin-escaped"},
      {"link to an absolute path",
       [&] {
         publish(with({"keldrin/etc", K::symlink, "/etc"}));
       },
       "The update archive holds a link pointing outside the update: keldrin/etc"},
      {"link climbing out",
       [&] {
         publish(with({"keldrin/up", K::symlink, "../../.."}));
       },
       "The update archive holds a link pointing outside the update: keldrin/up"},
      {"chain of links climbing out",
       [&] {
         auto entries = with({"keldrin/here", K::symlink, "."});
         entries.push_back({"keldrin/out", K::symlink, "here/here/../..", 0777});
         publish(entries);
       },
       "The update archive holds a link pointing outside the update: keldrin/out"},
      {"hard link to a file outside",
       [&] {
         publish(with({"keldrin/passwd", K::hardlink, "../etc/passwd"}));
       },
       "The update archive holds a hard link pointing outside the update: keldrin/passwd"},
      {"link to the folder around the tree",
       [&] {
         publish(with({"keldrin/share/up", K::symlink, "../.."}));
       },
       "The update archive holds a link pointing outside the update: keldrin/share/up"},
      {"link to the tree's own name from beside it",
       [&] {
         publish(with({"keldrin/share/again", K::symlink, "../../keldrin"}));
       },
       "The update archive holds a link pointing outside the update: keldrin/share/again"},
      {"hard link into the folder around the tree",
       [&] {
         publish(with({"keldrin/share/copy", K::hardlink, "keldrin2/x"}));
       },
       "The update archive holds a hard link pointing outside the update: keldrin/share/copy"},
      {"the program twice",
       [&] {
         publish(with({"keldrin/bin/keldrin", K::file, "#!/bin/sh\necho second\n", 0755}));
       },
       "The update archive holds the same path twice: keldrin/bin/keldrin"},
      {"a folder twice, spelled another way",
       [&] {
         publish(with({"./keldrin/share/", K::dir, "", 0755}));
       },
       "The update archive holds the same path twice: ./keldrin/share/"},
      {"a link over a file given before",
       [&] {
         publish(with({"keldrin/share/VERSION", K::symlink, "current"}));
       },
       "The update archive holds the same path twice: keldrin/share/VERSION"},
      {"a megabyte of zeros in a kilobyte",
       [&] {
         publish(with({"keldrin/share/zeros", K::file, std::string(1 << 20, '\0')}));
       },
       "The update unpacks to more than 32 times the size of its archive"},
      {"write through a link",
       [&] {
         auto entries = with({"keldrin/share/lib", K::symlink, "."});
         entries.push_back({"keldrin/share/lib/evil", K::file, "x", 0644});
         publish(entries);
       },
       "The update archive holds an entry inside a link: keldrin/share/lib/evil"},
      {"two top-level folders",
       [&] {
         publish(with({"other", K::dir, "", 0755}));
       },
       "The update archive must hold exactly one top-level folder"},
      {"no program in the tree",
       [&] {
         publish({{"keldrin", K::dir, "", 0755}, {"keldrin/README", K::file, "hi", 0644}});
       },
       "The update does not hold the program at bin/keldrin"},
      {"not an archive",
       [&] {
         auto archive = dir.path() / "release.tar.gz";
         test::write_file(archive, "plain text, no gzip here");
         publish_archive(archive, test::sign(key, archive, {false, "version:0.1.8"}), "0.1.8");
       },
       "Failed to unpack the update: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto status = update_now();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().rfind(c.error, 0), 0u) << status.error();
    expect_unchanged();
  }
  EXPECT_FALSE(fs::exists("/tmp/keldrin-escaped"));
  EXPECT_FALSE(fs::exists(dir.path() / "escaped"));
}

TEST_F(UpdaterTest, SwapFallsBackToMovesAndToAdministratorRights) {
  publish(test::release_entries("0.1.8"));
  auto fail_with = [](int err) {
    return [err](const fs::path&, const fs::path&) {
      errno = err;
      return -1;
    };
  };
  fs::path fake_pkexec = dir.path() / "fake-pkexec";
  auto elevate_with = [&](int status) {
    // Stands in for pkexec: refuses with its status, or runs the command as the caller.
    test::write_file(fake_pkexec, status == 0 ? "#!/bin/sh\nexec \"$@\"\n"
                                              : "#!/bin/sh\nexit " + std::to_string(status) + "\n");
    fs::permissions(fake_pkexec, fs::perms::owner_all);
    return std::vector<std::string>{fake_pkexec.string()};
  };
  struct Case {
    const char* name;
    std::function<void(SwapOps&)> arrange;
    const char* error;  // nullptr: the update goes in
  } cases[] = {
      {"no atomic exchange on this file system",
       [&](SwapOps& ops) { ops.exchange = fail_with(EINVAL); }, nullptr},
      {"no permission, administrator agrees",
       [&](SwapOps& ops) {
         ops.exchange = fail_with(EACCES);
         ops.elevate = elevate_with(0);
       },
       nullptr},
      {"no permission for the move aside, administrator agrees",
       [&](SwapOps& ops) {
         ops.exchange = fail_with(ENOSYS);
         ops.rename = fail_with(EPERM);
         ops.elevate = elevate_with(0);
       },
       nullptr},
      {"no permission, dialog dismissed",
       [&](SwapOps& ops) {
         ops.exchange = fail_with(EPERM);
         ops.elevate = elevate_with(126);
       },
       "Authentication failed or was cancelled"},
      {"no permission, no authentication agent",
       [&](SwapOps& ops) {
         ops.exchange = fail_with(EACCES);
         ops.elevate = elevate_with(127);
       },
       "Authentication failed or was cancelled"},
      {"move in fails, old tree restored",
       [&](SwapOps& ops) {
         ops.exchange = fail_with(EINVAL);
         int calls = 0;
         ops.rename = [calls](const fs::path& a, const fs::path& b) mutable {
           if (++calls == 2) {
             errno = EIO;
             return -1;
           }
           return ::rename(a.c_str(), b.c_str());
         };
       },
       "Failed to install the update: Input/output error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    environment.swap = system_swap_ops();
    c.arrange(environment.swap);
    auto status = update_now();
    if (c.error == nullptr) {
      ASSERT_TRUE(status.ok()) << status.error();
      EXPECT_EQ(test::read_file(installed / "keldrin/share/VERSION"), "0.1.8\n");
      EXPECT_EQ(fs::directory_iterator(installed)->path().filename(), "keldrin")
          << "nothing but the tree is left beside it";
      fs::remove_all(installed);
      extract_archive_for_setup(dir.path() / "installed.tar.gz", installed);
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), c.error);
      expect_unchanged();
    }
  }
}

// The user cannot write the folder that holds the tree, and the temporary folder is on
// another file system: the update is staged there and the privileged step brings it over.
TEST_F(UpdaterTest, StagesWhereTheAdministratorStepCanReachWhenTheTreesFolderIsReadOnly) {
  struct stat shm {
  }, here{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(installed.c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  }
  std::string pattern = "/dev/shm/keldrin-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path other_tmp = pattern;
  setenv("TMPDIR", other_tmp.c_str(), 1);
  publish(test::release_entries("0.1.8"));
  fs::path fake_pkexec = dir.path() / "fake-pkexec";
  auto read_only_parent = [&](SwapOps& ops) {
    ops.make_temp_dir = [this](std::string& p) {
      if (fs::path(p).parent_path() == installed) {
        errno = EACCES;
        return -1;
      }
      return mkdtemp(p.data()) != nullptr ? 0 : -1;
    };
  };
  struct Case {
    const char* name;
    int pkexec_status;
    const char* error;
  } cases[] = {
      {"dialog dismissed", 126, "Authentication failed or was cancelled"},
      {"administrator agrees", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(fake_pkexec,
                     c.pkexec_status == 0
                         ? "#!/bin/sh\nexec \"$@\"\n"
                         : "#!/bin/sh\nexit " + std::to_string(c.pkexec_status) + "\n");
    fs::permissions(fake_pkexec, fs::perms::owner_all);
    environment.swap = system_swap_ops();
    read_only_parent(environment.swap);
    environment.swap.elevate = {fake_pkexec.string()};
    auto status = update_now();
    if (c.error == nullptr) {
      ASSERT_TRUE(status.ok()) << status.error();
      EXPECT_EQ(test::read_file(installed / "keldrin/share/VERSION"), "0.1.8\n");
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), c.error);
      EXPECT_EQ(test::snapshot(installed), before);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(installed), fs::directory_iterator()), 1)
        << "nothing but the tree is left beside it";
    EXPECT_TRUE(fs::is_empty(other_tmp)) << "staging left in the temporary folder";
  }
  fs::remove_all(other_tmp);
}

TEST_F(UpdaterTest, ReportsWhereTheOldTreeWasLeftWhenItCannotBeRestored) {
  publish(test::release_entries("0.1.8"));
  environment.swap.exchange = [](const fs::path&, const fs::path&) {
    errno = EINVAL;
    return -1;
  };
  int calls = 0;
  environment.swap.rename = [&calls](const fs::path& a, const fs::path& b) {
    if (++calls >= 2) {
      errno = EIO;
      return -1;
    }
    return ::rename(a.c_str(), b.c_str());
  };
  auto status = update_now();
  ASSERT_FALSE(status.ok());
  const std::string prefix =
      "failed to install the update and to restore the previous app, which was left at ";
  ASSERT_EQ(status.error().rfind(prefix, 0), 0u) << status.error();
  // The old tree is intact where the message says.
  fs::path left_at = status.error().substr(prefix.size());
  EXPECT_EQ(test::read_file(left_at / "share/VERSION"), "0.1.7\n");
}

// scripts/package.sh makes what this updater consumes: archive, signature and manifest.
TEST_F(UpdaterTest, InstallsWhatThePackagingScriptPublishes) {
  fs::path build = dir.path() / "build";
  fs::create_directories(build / "src");
  fs::create_directories(build / "updater");
  test::write_file(build / "src/keldrin", "#!/bin/sh\necho packaged\n");
  fs::permissions(build / "src/keldrin", fs::perms::owner_all);
  const fs::path module = build / "lib/keldrin/keldrin-updater-tools.so";
  fs::create_directories(module.parent_path());
  test::write_file(module, "the updater's module\n");
  const fs::path checker = build / "lib/keldrin/keldrin-update-check";
  test::write_file(checker, "#!/bin/sh\necho the check\n");
  fs::permissions(checker, fs::perms::owner_all);
  auto write_env = [&](const std::string& pubkey) {
    test::write_file(build / "updater/package.env",
                     "KELDRIN_VERSION='0.2.0'\nKELDRIN_PUBLIC_SITE='https://example.invalid'\n"
                     "KELDRIN_UPDATER_ENDPOINT_PATH='/desktop/latest.json'\n"
                     "KELDRIN_UPDATER_PUBKEY='" +
                         pubkey + "'\n");
  };
  auto package = [&](const test::MinisignKey& signer) {
    std::string cmd = "KELDRIN_SIGNING_KEY='" + signer.secret_file.string() +
                      "' KELDRIN_RELEASE_URL='" + server->url(kArchivePath) + "' '" +
                      KELDRIN_SOURCE_DIR + "/scripts/package.sh' '" + build.string() +
                      "' >/dev/null 2>&1";
    return std::system(cmd.c_str());
  };

  write_env(key.public_base64);
  ASSERT_EQ(package(key), 0);
  fs::path archive;
  for (const auto& entry : fs::directory_iterator(build / "package")) {
    if (entry.path().extension() == ".gz") archive = entry.path();
  }
  ASSERT_FALSE(archive.empty());
  server->set(kArchivePath, Answer::archive(archive));
  server->set(kManifestPath, Answer::text(200, test::read_file(build / "package/latest.json")));
  auto status = update_now();
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(test::read_file(installed / "keldrin/bin/keldrin"), "#!/bin/sh\necho packaged\n");
  // The updater's module and its check come with the program, so the new version can update
  // in its turn.
  EXPECT_EQ(test::read_file(installed / "keldrin/lib/keldrin/keldrin-updater-tools.so"),
            "the updater's module\n");
  EXPECT_EQ(test::read_file(installed / "keldrin/lib/keldrin/keldrin-update-check"),
            "#!/bin/sh\necho the check\n");
  // Laid out as a prefix: a desktop entry and the icons beside bin/.
  const std::string entry =
      test::read_file(installed / "keldrin/share/applications/com.brenvollat.keldrin.mac.desktop");
  EXPECT_NE(entry.find("\nExec=keldrin\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=keldrin\n"), std::string::npos) << entry;
  for (const char* size : {"32x32", "128x128", "256x256"}) {
    EXPECT_TRUE(fs::exists(installed / "keldrin/share/icons/hicolor" / size / "apps/keldrin.png"))
        << size;
  }

  // A key other than the one the build trusts gives no release at all.
  auto other_key = test::make_minisign_key(dir.path(), "other");
  EXPECT_NE(package(other_key), 0);
  EXPECT_FALSE(fs::exists(build / "package")) << "nothing publishable is left behind";
  // Nor does a build without the updater's check or its module.
  fs::remove(checker);
  EXPECT_NE(package(key), 0);
  EXPECT_FALSE(fs::exists(build / "package"));
  test::write_file(checker, "#!/bin/sh\n");
  fs::permissions(checker, fs::perms::owner_all);
  fs::remove(module);
  EXPECT_NE(package(key), 0);
  EXPECT_FALSE(fs::exists(build / "package"));
}

TEST(CheckAddress, AllowsHttpsToPort443OrToAConfiguredEndpointsHostAndPort) {
  const std::vector<std::string> endpoints = {
      "https://updates.example.com:8443/desktop/latest.json"};
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://cdn.example.net/keldrin.tar.gz", true},
      {"https://cdn.example.net:443/keldrin.tar.gz", true},
      {"HTTPS://CDN.example.net/keldrin.tar.gz", true},
      {"https://updates.example.com:8443/releases/k.tar.gz", true},
      {"https://UPDATES.example.com:8443/releases/k.tar.gz", true},
      {"http://cdn.example.net/keldrin.tar.gz", false},
      {"http://updates.example.com:8443/releases/k.tar.gz", false},
      {"ftp://cdn.example.net/keldrin.tar.gz", false},
      {"file:///etc/passwd", false},
      {"https://cdn.example.net:8443/keldrin.tar.gz", false},
      {"https://updates.example.com/releases/k.tar.gz", true},  // 443
      {"https://updates.example.com:6379/", false},
      {"https://127.0.0.1:5432/", false},
      {"https://updates.example.com:8443@127.0.0.1:22/", false},
      {"https://[::1]:8443/", false},
      {"//cdn.example.net/keldrin.tar.gz", false},
      {"not an address", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_address(c.url, endpoints).ok(), c.allowed) << c.url;
  }
}

TEST_F(UpdaterTest, AddressesAndRedirectsStayOnHttpsAndOnTheServersPorts) {
  // Another HTTPS server on loopback with a certificate the updater trusts: only the rule on
  // addresses keeps the updater away from it.
  test::HttpsServer other(environment.ca_file.value(), dir.path() / "key.pem");
  const std::string plain_http = "http://127.0.0.1:" + server->url("/").substr(18);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error;  // prefix; nullptr: the update goes in
  } cases[] = {
      {"manifest moved on the same server",
       [&] {
         publish(test::release_entries("0.1.8"));
         server->set("/moved.json", Answer::redirect(302, kManifestPath));
         server->set("/start.json", Answer::redirect(301, server->url("/moved.json")));
       },
       nullptr},
      {"archive moved on the same server",
       [&] {
         publish(test::release_entries("0.1.8"));
         server->set("/releases/old.tar.gz", Answer::redirect(307, server->url(kArchivePath)));
         publish_archive(dir.path() / "release.tar.gz",
                         test::sign(key, dir.path() / "release.tar.gz", {false, "version:0.1.8"}),
                         "0.1.8", server->url("/releases/old.tar.gz"));
       },
       nullptr},
      {"manifest redirected to plain http",
       [&] {
         publish(test::release_entries("0.1.8"));
         server->set("/start.json", Answer::redirect(302, plain_http + kManifestPath));
       },
       "The update server may only send the updater to https addresses, not to http://"},
      {"archive on plain http",
       [&] {
         publish(test::release_entries("0.1.8"));
         publish_archive(dir.path() / "release.tar.gz",
                         test::sign(key, dir.path() / "release.tar.gz", {false, "version:0.1.8"}),
                         "0.1.8", plain_http + kArchivePath);
       },
       "The update server may only send the updater to https addresses, not to http://"},
      {"archive redirected to plain http",
       [&] {
         publish(test::release_entries("0.1.8"));
         server->set(kArchivePath, Answer::redirect(302, plain_http + "/elsewhere"));
       },
       "The update server may only send the updater to https addresses, not to http://"},
      {"archive on another port",
       [&] {
         publish(test::release_entries("0.1.8"));
         publish_archive(dir.path() / "release.tar.gz",
                         test::sign(key, dir.path() / "release.tar.gz", {false, "version:0.1.8"}),
                         "0.1.8", other.url(kArchivePath));
       },
       "The update server may only send the updater to port 443 or to its own address"},
      {"archive redirected to another port",
       [&] {
         publish(test::release_entries("0.1.8"));
         server->set(kArchivePath, Answer::redirect(308, other.url(kArchivePath)));
       },
       "The update server may only send the updater to port 443 or to its own address"},
      {"archive redirected in a loop",
       [&] {
         publish(test::release_entries("0.1.8"));
         server->set(kArchivePath, Answer::redirect(302, kArchivePath));
       },
       "error sending request for url (Number of redirects hit maximum amount)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    other.set(kArchivePath, Answer::archive(dir.path() / "release.tar.gz"));
    auto updater = Updater::create({{server->url("/start.json")}, key.public_base64}, environment);
    ASSERT_TRUE(updater.ok());
    if (std::string_view(c.name).rfind("manifest", 0) != 0) {
      server->set("/start.json", Answer::redirect(302, kManifestPath));
    }
    Status status = [&]() -> Status {
      auto update = updater.value()->check();
      if (!update) return make_error(update.error());
      if (!update.value()) return make_error("no update offered");
      auto downloaded = updater.value()->download(*update.value(), {});
      if (!downloaded) return make_error(downloaded.error());
      return updater.value()->install(*downloaded.value());
    }();
    if (c.error == nullptr) {
      ASSERT_TRUE(status.ok()) << status.error();
      EXPECT_EQ(test::read_file(installed / "keldrin/share/VERSION"), "0.1.8\n");
      fs::remove_all(installed);
      extract_archive_for_setup(dir.path() / "installed.tar.gz", installed);
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().rfind(c.error, 0), 0u) << status.error();
      expect_unchanged();
    }
  }
  EXPECT_TRUE(other.requests().empty()) << "the other server was reached";
}

TEST_F(UpdaterTest, ChecksAndDownloadsEndWithinTheirBounds) {
  environment.limits.check_deadline = std::chrono::milliseconds(1500);
  environment.limits.download_deadline = std::chrono::milliseconds(1500);
  environment.limits.archive_bytes = 1 << 20;
  auto dripping = [](std::string body) {
    Answer a = Answer::text(200, std::move(body));
    a.drip = std::chrono::milliseconds(500);
    return a;
  };
  auto endless = [](std::string piece) {
    Answer a = Answer::text(200, std::move(piece));
    a.endless = true;
    return a;
  };
  const std::string manifest_start = R"({"version": "0.1.8", "notes": ")";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* error;  // prefix
  } cases[] = {
      {"manifest larger than a megabyte",
       [&] {
         server->set(kManifestPath,
                     Answer::text(200, manifest_start + std::string(1 << 20, 'x') + "\"}"));
       },
       "the answer from https://127.0.0.1:"},
      {"endless manifest", [&] { server->set(kManifestPath, endless(std::string(1 << 16, ' '))); },
       "the answer from https://127.0.0.1:"},
      {"manifest dripping two bytes at a time",
       [&] { server->set(kManifestPath, dripping(manifest_start + "\"}")); },
       "error sending request for url (Timeout was reached)"},
      {"archive dripping two bytes at a time",
       [&] {
         publish(test::release_entries("0.1.8"));
         server->set(kArchivePath, dripping(test::read_file(dir.path() / "release.tar.gz")));
       },
       "error sending request for url (Timeout was reached)"},
      {"endless archive",
       [&] {
         publish(test::release_entries("0.1.8"));
         server->set(kArchivePath, endless(std::string(1 << 16, 'x')));
       },
       "the answer from https://127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto status = update_now();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().rfind(c.error, 0), 0u) << status.error();
    EXPECT_FALSE(says_how_long(status.error())) << status.error();
    expect_unchanged();
  }
}

// A failure reads the same however long it took to fail, so the notice and the log say what
// failed, where, and why, and two tries of the same failure compare equal.
TEST_F(UpdaterTest, AFailedRequestSaysWhereAndWhyNotHowLong) {
  const std::string endpoint = "https://127.0.0.1:1/latest.json";
  auto update = Updater::create({{endpoint}, key.public_base64}, environment).value()->check();
  ASSERT_FALSE(update.ok());
  EXPECT_EQ(update.error(),
            "error sending request for url (Couldn't connect to server): " + endpoint +
                ": Failed to connect to 127.0.0.1 port 1: Couldn't connect to server");
}

TEST(UnpackBudget, IsAMultipleOfTheArchiveWithinTheFreeSpace) {
  constexpr std::uint64_t MiB = 1 << 20;
  const std::string ratio = "The update unpacks to more than 32 times the size of its archive";
  const std::string space = "There is not enough free space to unpack the update";
  struct Case {
    std::uint64_t archive, free, bytes;
    const std::string& refusal;
  } cases[] = {
      {MiB, 100 * 1024 * MiB, 32 * MiB, ratio},
      {2 * MiB, 100 * 1024 * MiB, 64 * MiB, ratio},  // a signed 2 GiB bomb: refused at 64 MiB
      {100 * MiB, 1024 * MiB, 960 * MiB, space},     // 64 MiB stay free
      {MiB, 10 * MiB, 0, space},
      {UINT64_MAX / 2, UINT64_MAX, UINT64_MAX - 64 * MiB, space},
      {UINT64_MAX / 2, 0, 0, space},
  };
  for (const auto& c : cases) {
    auto budget = unpack_budget(c.archive, c.free);
    EXPECT_EQ(budget.bytes, c.bytes) << c.archive << " " << c.free;
    EXPECT_EQ(budget.refusal, c.refusal) << c.archive << " " << c.free;
  }
}

TEST(Settings, AreReadFromThePluginEntry) {
  auto read = settings_from_json(
      json{{"endpoints", {"https://example.invalid/desktop/latest.json"}}, {"pubkey", "a2V5"}});
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().endpoints.size(), 1u);
  EXPECT_EQ(read.value().pubkey, "a2V5");
  struct Case {
    json settings;
    const char* error;
  } cases[] = {
      {nullptr, "Updater does not have any endpoints set."},
      {json{{"pubkey", "a2V5"}}, "Updater does not have any endpoints set."},
      {json{{"endpoints", json::array()}, {"pubkey", "a2V5"}},
       "Updater does not have any endpoints set."},
      {json{{"endpoints", {1}}, {"pubkey", "a2V5"}},
       "invalid type for `endpoints`: expected strings"},
      {json{{"endpoints", {"https://example.invalid/"}}}, "missing field `pubkey`"},
  };
  for (const auto& c : cases) {
    auto result = settings_from_json(c.settings);
    ASSERT_FALSE(result.ok()) << c.settings;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(InstallTree, IsTheFolderAboveBin) {
  EXPECT_EQ(install_tree_of("/opt/keldrin/bin/keldrin").value(), "/opt/keldrin");
  for (const char* exe : {"/usr/local/keldrin", "/bin/keldrin", "keldrin", ""}) {
    auto tree = install_tree_of(exe);
    ASSERT_FALSE(tree.ok()) << exe;
    EXPECT_EQ(tree.error(), "Failed to determine updater package extract path.");
  }
}

}  // namespace
}  // namespace keldrin::updater
