// The programs keldrin-services starts for a video (ffprobe, ffmpeg), seen from outside the
// real process: they hold none of its sockets or files, and they end with it.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "services/core/ids.hpp"
#include "services/video/process.hpp"
#include "support/services_process.hpp"

namespace keldrin::services {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using testing::ServicesProcess;
using namespace std::chrono_literals;

// A connection kept open by the test, that can tell whether the services closed it.
class KeptConnection {
 public:
  explicit KeptConnection(unsigned short port) : stream_(io_) {
    stream_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }
  // A health check, answered and kept alive.
  bool ask_health() {
    const std::string text = "GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " +
                             ServicesProcess::anon_key() + "\r\n\r\n";
    beast::error_code ec;
    boost::asio::write(stream_.socket(), boost::asio::buffer(text), ec);
    if (ec) return false;
    http::response<http::string_body> reply;
    stream_.expires_after(testing::kProcessGenerous);
    http::read(stream_, buffer_, reply, ec);
    return !ec && reply.result() == http::status::ok && reply.keep_alive();
  }
  // Whether the services closed it within `wait`, sending nothing more. (A blocking read
  // would not keep to the wait.)
  bool closed_within(std::chrono::milliseconds wait) {
    pollfd ready{stream_.socket().native_handle(), POLLIN | POLLRDHUP, 0};
    if (poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return false;
    std::array<char, 256> scratch{};
    beast::error_code ec;
    stream_.socket().read_some(boost::asio::buffer(scratch), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }

 private:
  boost::asio::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
};

class VideoChildren : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = fs::temp_directory_path() / ("video-children-" + random_hex(8));
    fs::create_directories(fixtures_);
    const std::atomic<bool> never{false};
    // Long enough that its processing is under way when the test looks for it.
    auto made = run_program({"ffmpeg",
                             "-nostdin",
                             "-loglevel",
                             "error",
                             "-y",
                             "-f",
                             "lavfi",
                             "-i",
                             "testsrc=duration=30:size=640x360:rate=25",
                             "-f",
                             "lavfi",
                             "-i",
                             "sine=duration=30",
                             "-c:v",
                             "libx264",
                             "-preset",
                             "ultrafast",
                             "-c:a",
                             "aac",
                             "-shortest",
                             (fixtures_ / "clip.mp4").string()},
                            {fixtures_ / "ffmpeg.log", {}, std::chrono::minutes(5)}, never);
    ASSERT_TRUE(made.ok()) << made.error();
    std::ifstream in(fixtures_ / "clip.mp4", std::ios::binary);
    clip_ = std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void TearDownTestSuite() { fs::remove_all(fixtures_); }

  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("services-children-" + random_hex(8));
  }
  void TearDown() override {
    // A program the services should have ended, left behind by a failure: not left running.
    for (const pid_t stray : caught_) kill(stray, SIGKILL);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Uploads the clip as the page does (an address minted for a signed-in user, then the form
  // to the video port); gives the video's id.
  static std::string upload(const ServicesProcess& services, const std::string& token) {
    const auto minted = testing::http_exchange(
        services.ports().backend, http::verb::post, "/functions/v1/cf-stream-upload-url",
        {{"apikey", ServicesProcess::anon_key()}, {"Authorization", "Bearer " + token}});
    EXPECT_TRUE(minted && minted->result() == http::status::ok);
    if (!minted) return {};
    const auto reply = nlohmann::json::parse(minted->body());
    const std::string url = reply["uploadURL"];
    const std::string form =
        "--X\r\nContent-Disposition: form-data; name=\"file\"; filename=\"upload\"\r\n"
        "Content-Type: video/mp4\r\n\r\n" +
        clip_ + "\r\n--X--\r\n";
    const auto sent = testing::http_exchange(
        services.ports().video, http::verb::post, url.substr(url.find("/upload/")),
        {{"Content-Type", "multipart/form-data; boundary=X"}}, form);
    EXPECT_TRUE(sent && sent->result() == http::status::ok) << (sent ? sent->body() : "");
    return reply["uid"];
  }

  // The first ffprobe or ffmpeg the services start, stopped where it is (so that it cannot end
  // on its own while the test looks at it); 0 when none came.
  pid_t catch_child(const ServicesProcess& services) {
    const auto deadline = std::chrono::steady_clock::now() + testing::kProcessGenerous;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& [pid, name] : services.children()) {
        if (name != "ffmpeg" && name != "ffprobe") continue;
        if (kill(pid, SIGSTOP) != 0) continue;
        caught_.push_back(pid);
        return pid;
      }
      std::this_thread::sleep_for(1ms);
    }
    return 0;
  }

  // Where each descriptor above 2 of a process leads.
  static std::vector<std::string> descriptors_above_two(pid_t pid) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      if (std::stoi(entry.path().filename().string()) <= 2) continue;
      std::error_code ec;
      found.push_back(fs::read_symlink(entry.path(), ec).string());
    }
    return found;
  }

  static bool gone(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close == std::string::npos || text.substr(close + 2, 1) == "Z";
  }

  static inline fs::path fixtures_;
  static inline std::string clip_;
  fs::path dir_;
  std::vector<pid_t> caught_;
};

// A program started for a video holds only its standard input, output and error (and what it
// opens itself, all of its own video): so a connection the services let go while it runs is
// closed for its client, rather than kept open, unanswered, inside the program.
TEST_F(VideoChildren, HoldOnlyTheirOwnDescriptorsSoALetGoConnectionCloses) {
  // 128 descriptors: a bound of 64 connections, which the test can fill.
  ServicesProcess services(dir_, {}, 128);
  ASSERT_TRUE(services.listening()) << services.log();
  const auto token = services.sign_in("+15550107001");

  KeptConnection kept(services.ports().backend);
  ASSERT_TRUE(kept.ask_health());
  const auto uid = upload(services, token);
  const pid_t child = catch_child(services);
  ASSERT_NE(child, 0) << "no ffprobe or ffmpeg was started\n" << services.log();

  for (const auto& target : descriptors_above_two(child)) {
    EXPECT_FALSE(target.starts_with("socket:")) << target;
    if (target.starts_with(dir_.string())) {
      EXPECT_NE(target.find(uid), std::string::npos) << "a file of the services: " << target;
    }
  }

  // Newcomers past the bound take the place of the connection that has waited longest for a
  // request: the kept one, which the services close.
  std::vector<std::unique_ptr<KeptConnection>> newcomers;
  for (int i = 0; i < 64; ++i) {
    newcomers.push_back(std::make_unique<KeptConnection>(services.ports().backend));
  }
  EXPECT_TRUE(kept.closed_within(
      std::chrono::duration_cast<std::chrono::seconds>(testing::kProcessGenerous)));
}

// kill -9 of the services while a video is processed ends its ffmpeg too, and the services
// start again on the same ports.
TEST_F(VideoChildren, EndWithTheServicesSoTheyStartAgainOnTheirPorts) {
  testing::Ports ports;
  pid_t child = 0;
  {
    ServicesProcess services(dir_);
    ASSERT_TRUE(services.listening()) << services.log();
    ports = services.ports();
    upload(services, services.sign_in("+15550107002"));
    child = catch_child(services);
    ASSERT_NE(child, 0) << "no ffprobe or ffmpeg was started\n" << services.log();
    services.kill_hard();
  }
  const auto deadline = std::chrono::steady_clock::now() + testing::kProcessGenerous;
  while (!gone(child) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone(child)) << "the services' " << child << " outlived them";

  ServicesProcess again(dir_, ports);
  ASSERT_TRUE(again.listening()) << again.log();
  EXPECT_EQ(again.ports().backend, ports.backend);
  EXPECT_EQ(again.ports().video, ports.video);
  EXPECT_EQ(again.ports().analytics, ports.analytics);
}

}  // namespace
}  // namespace keldrin::services
