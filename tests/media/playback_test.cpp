// A video that keldrin-services processed, played by the page's player inside the program's
// window shell, under the program's content security policy: the poster shows first, then the
// video plays muted and loops; a playback token the service refuses leaves the poster and
// shows no message. Run with --gtest_also_run_disabled_tests for the start-up benchmark.
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app_test.hpp"
#include "keldrin/shell/asset_table.hpp"
#include "services/core/stream_token.hpp"
#include "services_process.hpp"
#include "window_test.hpp"

namespace player_page {
keldrin::shell::AssetTable assets();  // web/test-support/playerPage, embedded at build time
}

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using keldrin::test_support::main_view;
using keldrin::test_support::page;

json g_settings;
json g_clip_item;  // the processed clip, as the moment lists it

template <class Pred>
bool wait_for(Pred done, int seconds = 60) {
  return keldrin::test_support::spin_until(done, seconds);
}

void pause_for(int ms) {
  const gint64 until = g_get_monotonic_time() + gint64{ms} * 1000;
  wait_for([&] { return g_get_monotonic_time() >= until; });
}

json step(const std::string& name, const json& args = json::array()) {
  return page(
      "await new Promise((r) => { const t = () => window.playerPage ? r() : "
      "setTimeout(t, 10); t(); }); return await window.playerPage." +
          name + "(..." + args.dump() + ");",
      180);
}

json state() {
  return step("state");
}

struct Pixel {
  int r = 0, g = 0, b = 0;
};

// A snapshot of the visible page; the colour at the slide's centre, and the picture saved
// where KELDRIN_SCREENSHOT_DIR asks for it.
Pixel slide_centre(const std::string& name) {
  struct Shot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } shot;
  webkit_web_view_get_snapshot(
      main_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Shot*>(data);
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        s->done = true;
      },
      &shot);
  EXPECT_TRUE(wait_for([&] { return shot.done; }));
  if (shot.surface == nullptr) return {};
  const json box = page(
      "const r = document.getElementById('slide').getBoundingClientRect();"
      "return { x: r.x + r.width / 2, y: r.y + r.height / 2 };");
  if (const char* dir = std::getenv("KELDRIN_SCREENSHOT_DIR")) {
    cairo_surface_write_to_png(shot.surface, (fs::path(dir) / (name + ".png")).c_str());
  }
  cairo_surface_flush(shot.surface);
  const int x = box["x"].get<int>(), y = box["y"].get<int>();
  const unsigned char* data = cairo_image_surface_get_data(shot.surface);
  const int stride = cairo_image_surface_get_stride(shot.surface);
  Pixel pixel;
  if (data != nullptr && x < cairo_image_surface_get_width(shot.surface) &&
      y < cairo_image_surface_get_height(shot.surface)) {
    const auto* at = data + y * stride + x * 4;  // ARGB32, little endian: B G R A
    pixel = {at[2], at[1], at[0]};
  }
  cairo_surface_destroy(shot.surface);
  return pixel;
}

bool reddish(Pixel p) {
  return p.r > 150 && p.g < 90 && p.b < 90;
}
bool bluish(Pixel p) {
  return p.b > 150 && p.r < 90 && p.g < 90;
}

std::string item_with_token(const std::string& token) {
  json item = g_clip_item;
  const std::string uid = item["video_uid"];
  std::string url = item["hls_url"];
  const auto at = url.find("/" + uid + "/");
  EXPECT_NE(at, std::string::npos) << url;
  if (at != std::string::npos) url.replace(at + 1, uid.size(), token);
  item["hls_url"] = url;
  return item.dump();
}

TEST(Playback, ShowsThePosterFirstThenPlaysMutedAndLoops) {
  ASSERT_EQ(g_clip_item.value("status", ""), "ready") << g_clip_item.dump();
  step("show", {g_clip_item, false});
  pause_for(800);
  json before = state();
  EXPECT_FALSE(before["mounted"].get<bool>()) << "an inactive slide makes no video element";
  EXPECT_NE(before["poster"], nullptr);
  EXPECT_TRUE(reddish(slide_centre("poster"))) << "the poster is the clip's red first frame";

  step("activate");
  ASSERT_TRUE(wait_for([] { return state()["visible"].get<bool>(); }, 30)) << state().dump();
  json playing = state();
  std::printf("web view answers canPlayType(HLS) = \"%s\"; source %s\n",
              playing["nativeHls"].get<std::string>().c_str(),
              playing["source"].get<std::string>().c_str());
  EXPECT_EQ(playing["muted"], true);
  EXPECT_EQ(playing["paused"], false);
  EXPECT_EQ(playing["text"], "");

  // The clip lasts two seconds: playing on past that, the element starts it over.
  ASSERT_TRUE(wait_for([] { return state()["wrapped"].get<int>() >= 1; }, 30)) << state().dump();
  EXPECT_NEAR(state()["duration"].get<double>(), 2.0, 0.3);
  // Stream, segments, the media source and the library's worker all pass the policy.
  EXPECT_EQ(state()["violations"], json::array());

  // Red for its first 0.4 s, blue after: a frame from the middle is not the poster.
  ASSERT_TRUE(wait_for(
      [] {
        const double t = state()["currentTime"].get<double>();
        return t > 0.8 && t < 1.4;
      },
      30));
  const Pixel frame = slide_centre("playing");
  EXPECT_TRUE(bluish(frame)) << frame.r << "," << frame.g << "," << frame.b;
}

// A token the service refuses: the element stays hidden behind the poster, with no message.
class RefusedToken : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusedToken, LeavesThePosterAndShowsNoMessage) {
  const std::string uid = g_clip_item["video_uid"];
  const std::string secret = g_settings["services"]["jwtSecret"];
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::string token;
  if (std::string(GetParam()) == "expired") {
    token = keldrin::services::make_stream_token(uid, now - 60, secret);
  } else {
    token = keldrin::services::make_stream_token(uid, now + 3600, secret);
    token.back() = token.back() == 'A' ? 'B' : 'A';
  }
  step("show", {json::parse(item_with_token(token)), true});
  pause_for(4000);
  const json after = state();
  EXPECT_TRUE(after["mounted"].get<bool>()) << "the slide was active long enough";
  EXPECT_FALSE(after["visible"].get<bool>()) << after.dump();
  EXPECT_EQ(after["text"], "");
  EXPECT_TRUE(reddish(slide_centre(std::string("refused-") + GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Playback, RefusedToken, ::testing::Values("tampered", "expired"));

// Time from a slide becoming current to its first frame, split into the mount delay and the
// rest; printed, never asserted.
TEST(Benchmark, DISABLED_ActiveToFirstFrame) {
  std::vector<double> mount, frame;
  for (int run = 0; run < 10; ++run) {
    step("clear");  // a fresh player each time, as a slide coming into reach gets
    step("show", {g_clip_item, false});
    pause_for(300);
    step("activate");
    ASSERT_TRUE(wait_for([] { return !state()["firstFrameAfterMount"].is_null(); }, 30));
    const json s = state();
    mount.push_back(s["mountDelay"].get<double>());
    frame.push_back(s["firstFrameAfterMount"].get<double>());
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return (v[4] + v[5]) / 2;
  };
  std::printf("active -> element mounted: median %.1f ms; mounted -> first frame: median %.1f ms\n",
              median(mount), median(frame));
}

// Resident memory of this process tree (the program and its web processes) as the script
// named by KELDRIN_TREE_MEM reports it: its last line.
std::string tree_memory() {
  const std::string command =
      std::string(std::getenv("KELDRIN_TREE_MEM")) + " " + std::to_string(getpid());
  gchar* out = nullptr;
  if (!g_spawn_command_line_sync(command.c_str(), &out, nullptr, nullptr, nullptr)) return "?";
  std::string text = out != nullptr ? out : "";
  g_free(out);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// Twenty slides (ten stored photos, ten videos) open in the carousel against nothing shown.
TEST(Benchmark, DISABLED_MemoryWithTwentySlides) {
  if (std::getenv("KELDRIN_TREE_MEM") == nullptr) GTEST_SKIP() << "KELDRIN_TREE_MEM not set";
  const json slides = step("makeSlides", {g_clip_item, 10});
  ASSERT_EQ(slides.size(), 20u);
  step("clear");
  pause_for(5000);
  const std::string empty = tree_memory();
  step("showSlides", json::array({slides}));
  pause_for(5000);
  const std::string open = tree_memory();
  std::printf("%s\n", state().dump().c_str());
  slide_centre("twenty-slides");
  std::printf("empty moment: %s\ntwenty slides: %s\n", empty.c_str(), open.c_str());
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Two seconds: red for 0.4 s, then blue, with a tone, as a phone would record it.
std::string make_clip(const fs::path& dir) {
  const fs::path clip = dir / "clip.mp4";
  const std::string command =
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=red:s=320x240:r=25:d=0.4 "
      "-f lavfi -i color=c=blue:s=320x240:r=25:d=1.6 -f lavfi -i sine=frequency=440:duration=2 "
      "-filter_complex '[0:v][1:v]concat=n=2:v=1:a=0[v]' -map '[v]' -map 2:a -c:v libx264 "
      "-pix_fmt yuv420p -c:a aac '" +
      clip.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  const std::string bytes = read_text(clip);
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text = encoded;
  g_free(encoded);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace keldrin;
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  g_settings = json::parse(read_text(KELDRIN_SETTINGS));
  const fs::path work = fs::temp_directory_path() / ("keldrin-media-" + std::to_string(getpid()));
  fs::create_directories(work / "data");
  const std::string clip = make_clip(work);
  if (clip.empty()) {
    std::fprintf(stderr, "ffmpeg could not make the test clip\n");
    return 1;
  }
  int result = 1;
  {
    const auto services = test_support::ServicesProcess::start(work / "data");
    if (services == nullptr) return 1;
    test_support::TestAppOptions options;
    options.page_commands = true;
    options.tests = [&clip] {
      // The services answer once they listen; sign-in, upload and processing follow.
      g_clip_item = step("prepare", {"5550134567", "424242", clip});
      std::printf("prepared: %s\n", g_clip_item.dump().c_str());
      return RUN_ALL_TESTS();
    };
    const auto run = test_support::run_test_app(player_page::assets(), options);
    if (run) result = run->tests;
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return result;
}
