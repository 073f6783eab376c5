/*
 * Runs the video service against real ffmpeg processes and checks what a client sees, from minting
 * an upload address to fetching the playlist. Most tests call upload(), which mints an address,
 * posts a form through request() and returns the uid; wait_idle() must then let the background
 * work finish before the outcome is checked. The encoded clip is shared by the suite, while each
 * test opens a service on its fixture's database and data directory. Opening a second service on
 * the same two plays the part of a restart. The admission test uses a Listener and sockets
 * instead, since it must see answers given before a body arrives.
 */
#include "services/video/video.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "services/core/clock.hpp"
#include "services/core/ids.hpp"
#include "services/core/stream_token.hpp"
#include "services/video/process.hpp"
#include "support/data_dir_test.hpp"
#include "support/test_db.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The service gets this as token_key and the tests sign with it, so a token made with another key
// must be refused.
constexpr std::string_view kKey = "video-test-key";

class VideoTest : public testing::DataDirTest {
 protected:
  // Encodes one second of test pattern and sine tone, once for the whole suite, so that no binary
  // fixture is needed. The random suffix keeps parallel runs out of each other's directory.
  static void SetUpTestSuite() {
    fixtures_ = fs::temp_directory_path() / ("video-fixtures-" + random_hex(8));
    fs::create_directories(fixtures_);
    const std::atomic<bool> never{false};
    auto made = run_program(
        {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=duration=1:size=160x120:rate=10", "-f", "lavfi", "-i", "sine=duration=1", "-c:v",
         "libx264", "-c:a", "aac", "-shortest", (fixtures_ / "clip.mp4").string()},
        {fixtures_ / "ffmpeg.log", {}, std::chrono::minutes(2)}, never);
    ASSERT_TRUE(made.ok()) << made.error();
  }
  static void TearDownTestSuite() { fs::remove_all(fixtures_); }

  void SetUp() override {
    // The base goes first: settings() reads dir_ and open_service() dereferences db_, and both
    // come from it.
    DataDirTest::SetUp();
    open_service(settings());
  }
  // Gives a fresh copy on each call, so a test can change one field, such as job_memory or ffmpeg,
  // and hand the result to open_service().
  VideoSettings settings() const {
    VideoSettings settings;
    settings.data_dir = dir_;
    // Nothing has to listen on this origin: the tests cut the path out of an address and pass it
    // to handle() themselves.
    settings.upload_origin = [] { return std::string("http://127.0.0.1:9"); };
    settings.delivery_origin = [] { return std::string("http://127.0.0.1:9"); };
    settings.token_key = std::string(kKey);
    settings.retry_pause = std::chrono::milliseconds(10);
    return settings;
  }
  void open_service(VideoSettings settings) {
    // The old service is destroyed before the new one opens, so two never work on the same
    // database and directory at once. If opening fails, service_ stays null.
    service_.reset();
    auto service = VideoService::open(*db_, std::move(settings));
    ASSERT_TRUE(service.ok()) << service.error();
    service_ = std::move(service.value());
  }
  static std::string clip() {
    std::ifstream in(fixtures_ / "clip.mp4", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Builds a multipart body with a single part. The boundary X must match the one in request()'s
  // default content type, and the line break before the closing boundary belongs to the framing,
  // not to `bytes`. The field name is a parameter because "file" is accepted and "video" is
  // refused.
  static std::string form(const std::string& field, const std::string& bytes) {
    return "--X\r\nContent-Disposition: form-data; name=\"" + field +
           "\"; filename=\"upload\"\r\nContent-Type: video/mp4\r\n\r\n" + bytes + "\r\n--X--\r\n";
  }

  // Calls handle() directly on the test's thread, with no socket or router in between, so the
  // response is complete on return.
  Response request(http::verb method, const std::string& target, std::string body = {},
                   std::string content_type = "multipart/form-data; boundary=X") {
    const auto req = testing::raw_request(method, target, std::move(body), content_type);
    return service_->handle(Request::parse(req));
  }

  // Mints an address and uploads `bytes` to it; gives the video id.
  std::string upload(const std::string& bytes) {
    auto minted = service_->mint_upload("user-1");
    // EXPECT is used here because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(minted.ok());
    const std::string url = minted.value()["uploadURL"];
    const std::string uid = minted.value()["uid"];
    EXPECT_TRUE(is_video_uid(uid));
    EXPECT_EQ(service_->state(uid)->status, "pendingupload");
    // handle() takes a path, so everything before "/upload/" is cut off the minted address.
    const auto response =
        request(http::verb::post, url.substr(url.find("/upload/")), form("file", bytes));
    // A 200 says that the bytes were taken, not that they are a video: plain text passes here too
    // and ends in "error" later.
    EXPECT_EQ(response.result(), http::status::ok) << response.body();
    return uid;
  }

  // Static because SetUpTestSuite() runs before any fixture object exists.
  static inline fs::path fixtures_;
  std::unique_ptr<VideoService> service_;
};

TEST_F(VideoTest, ProcessesAnUploadAndServesItOnlyWithAValidToken) {
  const std::string uid = upload(clip());
  // The job runs in the background and may already be over by now, so a final state is accepted as
  // well as "processing".
  EXPECT_EQ(service_->state(uid)->status == "processing" || service_->state(uid)->final(), true);
  service_->wait_idle();
  const auto state = service_->state(uid);
  ASSERT_EQ(state->status, "ready");
  EXPECT_EQ(state->hls_url, "http://127.0.0.1:9/" + uid + "/manifest/video.m3u8");
  EXPECT_EQ(state->poster_url, "http://127.0.0.1:9/" + uid + "/thumbnails/thumbnail.jpg");

  // Valid for ten minutes. In a request the token stands where the stored URLs have the uid.
  const std::string token = make_stream_token(uid, epoch_seconds() + 600, kKey);
  const auto manifest = request(http::verb::get, "/" + token + "/manifest/video.m3u8");
  ASSERT_EQ(manifest.result(), http::status::ok);
  EXPECT_EQ(manifest[http::field::content_type], "application/vnd.apple.mpegurl");
  EXPECT_NE(manifest.body().find("#EXTM3U"), std::string::npos);
  EXPECT_EQ(request(http::verb::get, "/" + token + "/manifest/segment_000.ts").result(),
            http::status::ok);
  const auto poster = request(http::verb::get, "/" + token + "/thumbnails/thumbnail.jpg");
  ASSERT_EQ(poster.result(), http::status::ok);
  // A JPEG file starts with the bytes FF D8.
  EXPECT_EQ(poster.body().substr(0, 2), "\xff\xd8");

  // Each of these tokens breaks one condition: the first has the right key but ended a second ago,
  // the second has time left but the wrong key.
  const std::string expired = make_stream_token(uid, epoch_seconds() - 1, kKey);
  const std::string foreign = make_stream_token(uid, epoch_seconds() + 600, "another key");
  for (const std::string& target :
       {"/" + uid + "/manifest/video.m3u8", "/" + expired + "/manifest/video.m3u8",
        "/" + foreign + "/thumbnails/thumbnail.jpg"}) {
    EXPECT_EQ(request(http::verb::get, target).result(), http::status::unauthorized) << target;
  }
  // With a valid token the path decides, so these get 404 and not 401: neither the uploaded source
  // nor ffmpeg's log can be fetched.
  for (const std::string& target :
       {"/" + token + "/manifest/../source", "/" + token + "/manifest/ffmpeg.log",
        "/" + token + "/source"}) {
    EXPECT_EQ(request(http::verb::get, target).result(), http::status::not_found) << target;
  }
}

TEST_F(VideoTest, AVideoFfmpegCannotReadEndsInError) {
  const std::string whole = clip();
  // ffmpeg writes an MP4's index after the media data unless told otherwise, so the first half of
  // the clip has lost it.
  const std::string truncated = upload(whole.substr(0, whole.size() / 2));
  const std::string text = upload("this is not a video");
  service_->wait_idle();
  for (const auto& uid : {truncated, text}) {
    const auto state = service_->state(uid);
    EXPECT_EQ(state->status, "error");
    EXPECT_EQ(state->hls_url, "");
  }
  // The token is valid, so the 404 comes from the missing output and not from the token check.
  const std::string token = make_stream_token(truncated, epoch_seconds() + 600, kKey);
  EXPECT_EQ(request(http::verb::get, "/" + token + "/manifest/video.m3u8").result(),
            http::status::not_found);
}

// Each ffmpeg run is held to the job's address space: a decoder or encoder that wants more
// fails that job alone, whatever the header said.
TEST_F(VideoTest, FfmpegRunsWithinTheJobsMemory) {
  auto tight = settings();
  // 64 MiB, or 67,108,864 bytes, is too little for ffmpeg to encode even this small clip.
  tight.job_memory = 64ull * 1024 * 1024;
  open_service(tight);
  const std::string starved = upload(clip());
  service_->wait_idle();
  EXPECT_EQ(service_->state(starved)->status, "error");

  // The same clip succeeds under the default limit, which shows that the limit and not the clip
  // failed the first job.
  open_service(settings());
  const std::string roomy = upload(clip());
  service_->wait_idle();
  EXPECT_EQ(service_->state(roomy)->status, "ready");
}

// A playlist is no video: whatever its entries name (a local file, another video's segments
// beside it), the upload ends in "error" and nothing it names is served back.
TEST_F(VideoTest, APlaylistUploadEndsInErrorWhateverItsEntriesName) {
  // A finished video comes first, so that the entries pointing into its directory have something
  // real to name.
  const std::string other = upload(clip());
  service_->wait_idle();
  ASSERT_EQ(service_->state(other)->status, "ready");
  // Makes a complete playlist of one entry. The closing ENDLIST tag marks it as finished, so a
  // reader has no cause to wait for more entries.
  const auto playlist = [](const std::string& entry) {
    return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-PLAYLIST-TYPE:VOD\n"
           "#EXTINF:1.0,\n" +
           entry + "\n#EXT-X-ENDLIST\n";
  };
  // Different ways to name a file: a file: URL, an absolute path, two relative paths into the
  // other video's directory, and ffmpeg's concat: protocol.
  const std::string entries[] = {
      "file:" + (fixtures_ / "clip.mp4").string(),   (fixtures_ / "clip.mp4").string(),
      "../" + other + "/hls/segment_000.ts",         "../../videos/" + other + "/source",
      "concat:" + (fixtures_ / "clip.mp4").string(),
  };
  std::vector<std::string> uids;
  for (const auto& entry : entries) uids.push_back(upload(playlist(entry)));
  // ffmpeg's own concat script names a file too, without any playlist tag.
  uids.push_back(
      upload("ffconcat version 1.0\nfile '" + (fixtures_ / "clip.mp4").string() + "'\n"));
  service_->wait_idle();
  for (std::size_t i = 0; i < uids.size(); ++i) {
    const auto state = service_->state(uids[i]);
    // uids holds one more item than entries: the ffconcat upload at index 5, past the five
    // entries. The index is therefore checked before entries is read.
    EXPECT_EQ(state->status, "error") << (i < std::size(entries) ? entries[i] : "ffconcat");
    EXPECT_EQ(state->hls_url, "");
    const std::string token = make_stream_token(uids[i], epoch_seconds() + 600, kKey);
    EXPECT_EQ(request(http::verb::get, "/" + token + "/manifest/video.m3u8").result(),
              http::status::not_found);
  }
}

TEST_F(VideoTest, UploadAddressesAreOneTimeAndFormsAreChecked) {
  auto minted = service_->mint_upload("user-1");
  ASSERT_TRUE(minted.ok());
  const std::string url = minted.value()["uploadURL"];
  const std::string path = url.substr(url.find("/upload/"));
  struct Case {
    std::string target;
    std::string body;
    std::string content_type;
    http::status status;
  };
  // The first three cases use the open address with a wrong field name, a wrong content type and
  // an unfinished form, and get 400. The last two send a good form to a bad address and get 404.
  const Case refused[] = {
      {path, form("video", "x"), "multipart/form-data; boundary=X", http::status::bad_request},
      {path, "raw bytes", "video/mp4", http::status::bad_request},
      {path, "--X\r\nbroken", "multipart/form-data; boundary=X", http::status::bad_request},
      {"/upload/" + std::string(32, 'a'), form("file", "x"), "multipart/form-data; boundary=X",
       http::status::not_found},
      {"/upload/..%2f..%2fetc", form("file", "x"), "multipart/form-data; boundary=X",
       http::status::not_found},
  };
  for (const auto& c : refused) {
    const auto response = request(http::verb::post, c.target, c.body, c.content_type);
    EXPECT_EQ(response.result(), c.status) << c.target << " " << c.body;
    EXPECT_FALSE(json::parse(response.body())["errors"].empty());
  }
  // The address still takes one good upload after the refusals, and then never another.
  EXPECT_EQ(request(http::verb::post, path, form("file", "x")).result(), http::status::ok);
  // A used address answers just like one that never existed.
  EXPECT_EQ(request(http::verb::post, path, form("file", "x")).result(), http::status::not_found);
  EXPECT_EQ(service_->state("not-a-uid"), std::nullopt);
}

// The database refusing a finished job's outcome (here its table is gone for a while) fails
// that job alone: the worker lives on, the service keeps serving, and the job, left
// "processing", is done again at the next start.
TEST_F(VideoTest, AJobTheDatabaseRefusesFailsAloneAndIsTakenUpAtTheNextStart) {
  // ffmpeg held until the test opens the gate, so that the table goes away mid-job.
  const auto gate = dir_ / "gate";
  const auto held = dir_ / "held-ffmpeg";
  {
    std::ofstream script(held);
    // exec replaces the shell with ffmpeg, so the service gets ffmpeg's own exit status, and "$@"
    // hands over the arguments unchanged. The gate file stays once made, so later runs start at
    // once.
    script << "#!/bin/sh\nwhile [ ! -e '" << gate.string()
           << "' ]; do sleep 0.05; done\nexec ffmpeg \"$@\"\n";
  }
  fs::permissions(held, fs::perms::owner_all);
  auto gated = settings();
  gated.ffmpeg = held.string();
  open_service(gated);

  const std::string uid = upload(clip());
  // The order matters: upload() needs the table, so it is renamed only after upload() returns, and
  // before the gate opens, so that the job cannot finish while the table is still there.
  db_->acquire()->exec("ALTER TABLE videos RENAME TO videos_away");
  std::ofstream{gate};
  service_->wait_idle();
  db_->acquire()->exec("ALTER TABLE videos_away RENAME TO videos");

  EXPECT_EQ(service_->state(uid)->status, "processing");
  // The same service instance must still process a new upload after the failed write.
  const std::string next = upload(clip());
  service_->wait_idle();
  EXPECT_EQ(service_->state(next)->status, "ready");

  open_service(settings());
  service_->wait_idle();
  EXPECT_EQ(service_->state(uid)->status, "ready");
}

// An upload over a real socket whose header goes first: the body follows only when asked.
class UploadClient {
 public:
  // `announced` goes into Content-Length and is separate from the body's real size, so a test can
  // claim 1 GiB and send nothing. The constructor sends the header only.
  UploadClient(unsigned short port, const std::string& target, std::string body,
               std::uint64_t announced)
      : stream_(io_), body_(std::move(body)) {
    stream_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    const std::string header = "POST " + target +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Content-Type: multipart/form-data; boundary=X\r\n"
                               "Content-Length: " +
                               std::to_string(announced) + "\r\n\r\n";
    boost::asio::write(stream_, boost::asio::buffer(header));
  }
  // Sends the body. Like a browser, a client whose body cannot be sent (the server reset the
  // connection) reads no answer.
  void send_body() {
    boost::system::error_code ec;
    boost::asio::write(stream_, boost::asio::buffer(body_), ec);
    send_failed_ = static_cast<bool>(ec);
  }
  // The answer's status; 0 when none came (the connection failed or a minute passed).
  unsigned answer() {
    if (send_failed_) return 0;
    // Beast applies this timeout to asynchronous operations only, which is why the answer is read
    // with async_read and io_.run() and not with a blocking read.
    stream_.expires_after(std::chrono::minutes(1));
    boost::beast::flat_buffer buffer;
    Response response;
    boost::beast::error_code failed;
    http::async_read(stream_, buffer, response,
                     [&](boost::beast::error_code ec, std::size_t) { failed = ec; });
    // A context whose run() has finished stays stopped until restarted. run() then returns when
    // the read completes or times out.
    io_.restart();
    io_.run();
    return failed ? 0 : static_cast<unsigned>(response.result_int());
  }

 private:
  // Declared before stream_, which is built from it and must be destroyed first.
  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  std::string body_;
  bool send_failed_ = false;
};

// An upload is answered from its header alone, before a byte of its body is read, unless it
// goes to an address still open, not already receiving, while few others arrive.
TEST_F(VideoTest, UploadsAreAdmittedFromTheirHeaderBeforeTheBodyIsRead) {
  auto limited = settings();
  limited.max_concurrent_uploads = 2;
  open_service(limited);
  const auto spool_dir = dir_ / "videos";
  Router router;
  router.add(
      http::verb::post, "/upload/:ticket", [this](Request& r) { return service_->handle(r); },
      service_->upload_spool(spool_dir));
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, which the clients read from listener.port().
  Listener listener(io, router, 0);
  listener.start();
  std::jthread runner([&io] { io.run(); });

  const auto mint = [this] {
    const std::string url = service_->mint_upload("user-1").value()["uploadURL"];
    return url.substr(url.find("/upload/"));
  };
  // Counts the "incoming-" files, which shows from outside how many uploads are being received.
  const auto spooling = [&] {
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(spool_dir)) {
      files += entry.path().filename().string().starts_with("incoming-") ? 1 : 0;
    }
    return files;
  };
  const std::uint64_t kGiB = 1024ull * 1024 * 1024;
  // Used up through handle() directly; the listener's route asks the same service, so it must know
  // this address is spent.
  const std::string used = mint();
  ASSERT_EQ(request(http::verb::post, used, form("file", "x")).result(), http::status::ok);
  const std::string expired = mint();
  // Zero is the start of the epoch, long past. The ticket is the path without its "/upload/"
  // prefix.
  db_->acquire()->exec("UPDATE videos SET upload_expires_at = 0 WHERE ticket = ?",
                       {expired.substr(std::string_view("/upload/").size())});
  struct Refused {
    std::string target;
    unsigned status;
  };
  for (const auto& c :
       {Refused{"/upload/" + std::string(32, 'a'), 404}, Refused{"/upload/not-an-address", 404},
        Refused{used, 404}, Refused{expired, 404}}) {
    // The client announces 1 GiB and sends none of it, so a server that waited for the body could
    // not answer.
    UploadClient client(listener.port(), c.target, "", kGiB);
    EXPECT_EQ(client.answer(), c.status) << c.target;
  }

  // A client that sends its body all the same still reads the refusal.
  const std::string large = form("file", std::string(8 * 1024 * 1024, 'v'));
  UploadClient sends_anyway(listener.port(), used, large, large.size());
  sends_anyway.send_body();
  EXPECT_EQ(sends_anyway.answer(), 404u);

  // Two uploads under way fill the places; a third waits for one of them to end, and a second
  // upload to an address under way is refused.
  const std::string body = form("file", clip());
  const std::string first = mint();
  const std::string second = mint();
  const std::string third = mint();
  UploadClient one(listener.port(), first, body, body.size());
  UploadClient two(listener.port(), second, body, body.size());
  while (spooling() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Opened only after both spool files exist, so the two places are surely taken when this header
  // arrives.
  UploadClient too_many(listener.port(), third, body, kGiB);
  EXPECT_EQ(too_many.answer(), 503u);
  // Both places are still taken, yet this gets 409 and not 503: that the address is in use counts
  // before the limit.
  UploadClient again(listener.port(), first, body, kGiB);
  EXPECT_EQ(again.answer(), 409u);
  // The refused clients left no spool file behind and did not disturb the two under way.
  EXPECT_EQ(spooling(), 2u);

  one.send_body();
  EXPECT_EQ(one.answer(), 200u);
  // The 503 did not use up the third address, so it works once the first upload has freed a place.
  UploadClient now(listener.port(), third, body, body.size());
  now.send_body();
  EXPECT_EQ(now.answer(), 200u);
  two.send_body();
  EXPECT_EQ(two.answer(), 200u);
  service_->wait_idle();
  // Makes run() return, so that the jthread can join when it is destroyed.
  io.stop();
}

}  // namespace
}  // namespace keldrin::services
