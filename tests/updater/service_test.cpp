// The updater's page commands: work on worker threads, answers and progress on the main
// thread (here a queue the test thread drains, as the event loop would).
#include "keldrin/updater/service.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>

#include "fixtures.hpp"
#include "https_server.hpp"

namespace keldrin::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class MainQueue {
 public:
  void post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    ready_.notify_one();
  }

  // Runs posted tasks on this thread until `done` holds; false after a generous wait.
  bool run_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!ready_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return false;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tmp = getenv("TMPDIR")) saved_tmpdir = tmp;
    setenv("TMPDIR", dir.path().c_str(), 1);
    auto cert = test::make_certificate(dir.path());
    server = std::make_unique<test::HttpsServer>(cert, dir.path() / "key.pem");
    key = test::make_minisign_key(dir.path(), "release");

    tree = dir.path() / "keldrin";
    fs::create_directories(tree / "bin");
    test::write_file(tree / "bin/keldrin", "old\n");

    fs::path archive = dir.path() / "release.tar.gz";
    test::write_tar_gz(archive, test::release_entries("0.1.8"));
    server->set("/release.tar.gz", test::Answer::archive(archive));
    server->set("/latest.json",
                test::Answer::text(
                    200, json{{"version", "0.1.8"},
                              {"notes", "Notes"},
                              {"url", server->url("/release.tar.gz")},
                              {"signature", test::sign(key, archive, {false, "version:0.1.8"})}}
                             .dump()));
    UpdaterEnvironment environment;
    environment.current_version = "0.1.7";
    environment.target = "linux";
    environment.arch = "x86_64";
    environment.bundle_type = "tar";
    environment.executable = tree / "bin/keldrin";
    environment.ca_file = cert;
    environment.release_tools = linked_release_tools_source();
    auto updater = Updater::create({{server->url("/latest.json")}, key.public_base64}, environment);
    ASSERT_TRUE(updater.ok());
    service = std::make_unique<UpdaterService>(std::move(updater.value()),
                                               [this](auto task) { main.post(std::move(task)); });
  }

  void TearDown() override {
    service.reset();
    if (saved_tmpdir) {
      setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  // Runs one command and waits on the "main thread" for its answer.
  Result<json> call(const std::function<void(UpdaterService::Done)>& command) {
    std::optional<Result<json>> answer;
    const auto main_thread = std::this_thread::get_id();
    command([&](Result<json> result) {
      EXPECT_EQ(std::this_thread::get_id(), main_thread);
      answer = std::move(result);
    });
    EXPECT_TRUE(main.run_until([&] { return answer.has_value(); })) << "no answer";
    return answer ? std::move(*answer) : Result<json>(make_error("no answer"));
  }

  std::optional<std::string> saved_tmpdir;
  test::TempDir dir;
  std::unique_ptr<test::HttpsServer> server;
  test::MinisignKey key;
  fs::path tree;
  MainQueue main;
  std::unique_ptr<UpdaterService> service;
};

TEST_F(ServiceTest, ChecksThenDownloadsAndInstallsWithProgressOnTheMainThread) {
  auto checked = call([&](auto done) { service->check(done); });
  ASSERT_TRUE(checked.ok()) << checked.error();
  const json& meta = checked.value();
  EXPECT_EQ(meta["currentVersion"], "0.1.7");
  EXPECT_EQ(meta["version"], "0.1.8");
  EXPECT_EQ(meta["body"], "Notes");
  EXPECT_FALSE(meta.contains("date"));
  EXPECT_EQ(meta["rawJson"]["notes"], "Notes");
  ASSERT_TRUE(meta["rid"].is_number_unsigned());

  std::vector<json> events;
  const auto main_thread = std::this_thread::get_id();
  auto installed = call([&](auto done) {
    service->download_and_install(
        meta["rid"].get<std::uint64_t>(),
        [&](const json& event) {
          EXPECT_EQ(std::this_thread::get_id(), main_thread);
          events.push_back(event);
        },
        done);
  });
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_TRUE(installed.value().is_null());
  EXPECT_EQ(test::read_file(tree / "share/VERSION"), "0.1.8\n");

  auto size = fs::file_size(dir.path() / "release.tar.gz");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
  std::uint64_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["event"], "Progress");
    received += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, size);
}

TEST_F(ServiceTest, DownloadAndInstallMayRunSeparately) {
  auto checked = call([&](auto done) { service->check(done); });
  ASSERT_TRUE(checked.ok());
  auto rid = checked.value()["rid"].get<std::uint64_t>();

  auto early = call([&](auto done) { service->install(rid, done); });
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), "The update has not been downloaded yet");

  auto downloaded = call([&](auto done) { service->download(rid, nullptr, done); });
  ASSERT_TRUE(downloaded.ok()) << downloaded.error();
  EXPECT_EQ(test::read_file(tree / "bin/keldrin"), "old\n") << "download alone installs nothing";
  auto installed = call([&](auto done) { service->install(rid, done); });
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(test::read_file(tree / "share/VERSION"), "0.1.8\n");
}

TEST_F(ServiceTest, RefusesAnUnknownUpdateAndReportsCheckFailures) {
  auto unknown = call([&](auto done) { service->download_and_install(42, nullptr, done); });
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "resource id 42 is invalid");

  server->set("/latest.json", test::Answer::text(500, "down"));
  auto failed = call([&](auto done) { service->check(done); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Could not fetch a valid release JSON from the remote");

  server->set("/latest.json", test::Answer::text(204, ""));
  auto none = call([&](auto done) { service->check(done); });
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().is_null());
}

}  // namespace
}  // namespace keldrin::updater
