/*
 * Drives the object store through its request handler, in process and without sockets, covering
 * uploads, public reads and rendered images. The fixture opens a store on a test database and
 * directory, builds raw requests, and turns file-backed replies into plain strings so that tests
 * can compare bytes. Most tests first upload an object under the user's own folder, then fetch or
 * render it by the same path. Errors are judged by both the HTTP status and the JSON body, because
 * the two can carry different codes.
 */
#include "services/storage/storage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "services/core/ids.hpp"
#include "support/data_dir_test.hpp"
#include "support/test_db.hpp"
#include "support/test_images.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Uploads are accepted under a first path segment equal to this id, so the tests build their
// object paths from it.
const std::string kUser = "11111111-1111-4111-8111-111111111111";

class StorageTest : public testing::DataDirTest {
 protected:
  // The base SetUp has to run first, since the store is opened on the database and directory of
  // the base fixture. The limit of 64 KiB is small so that a test can pass it with a tiny body. A
  // fatal failure here keeps the test body from running with a null storage_.
  void SetUp() override {
    DataDirTest::SetUp();
    auto storage = Storage::open(*db_, {dir_, 64 * 1024});
    ASSERT_TRUE(storage.ok()) << storage.error();
    storage_ = std::move(storage.value());
  }
  // Passes one request to the store and returns the reply with its body already read into memory.
  // If the store does not take the address, the failure is recorded and a default reply is
  // returned, so the caller can go on without dereferencing an empty optional.
  Response send(http::verb method, const std::string& target, std::string body = {},
                std::string content_type = {}, std::optional<std::string> user = kUser) {
    const auto request = testing::raw_request(method, target, std::move(body), content_type);
    auto response = storage_->handle(Request::parse(request), user);
    EXPECT_TRUE(response.has_value()) << target;
    if (response) read_out(*response);
    return response ? *response : Response{};
  }

  // A stored file's reply is a stretch of the file, read as it is sent: read it here.
  static void read_out(Response& response) {
    // Replies that already hold a string, such as JSON errors, are left as they are.
    if (!response.body().file) return;
    const auto stretch = *response.body().file;
    std::string bytes(stretch.length, '\0');
    EXPECT_EQ(stretch.file->read_at(bytes.data(), bytes.size(), stretch.offset),
              static_cast<long>(bytes.size()));
    // Dropping the file makes the body an ordinary string, so a second call returns at the check
    // above instead of reading again.
    response.body().file.reset();
    response.body() = std::move(bytes);
  }

  // The path goes into the target as given, so callers percent-encode it themselves: a%20b.jpg is
  // stored as a b.jpg.
  Response upload(const std::string& path, std::string body,
                  std::optional<std::string> user = kUser) {
    return send(http::verb::post, "/storage/v1/object/moment-photos/" + path, std::move(body),
                "image/jpeg", std::move(user));
  }

  // With exceptions turned off, a body that is not JSON gives a discarded value instead of
  // throwing out of the test.
  static json body_of(const Response& response) {
    return json::parse(response.body(), nullptr, false);
  }
  // Checks the shape before reading, so a reply without a text message gives an empty string and
  // the caller's comparison fails with a readable difference.
  static std::string message_of(const Response& response) {
    const auto body = body_of(response);
    return body.is_object() && body.contains("message") && body["message"].is_string()
               ? body["message"].get<std::string>()
               : "";
  }

  std::unique_ptr<Storage> storage_;
};

TEST_F(StorageTest, StoresOnceAndServesThePublicAddress) {
  const std::string jpeg = testing::make_jpeg(40, 30);
  auto first = upload(kUser + "/a%20b.jpg", jpeg);
  ASSERT_EQ(first.result(), http::status::ok) << first.body();
  EXPECT_EQ(body_of(first)["Key"], "moment-photos/" + kUser + "/a b.jpg");

  // The same path with other bytes is refused, and the read below must still return the first
  // upload. The HTTP status is 400 while the JSON body carries 409 as a string.
  auto second = upload(kUser + "/a%20b.jpg", "other bytes");
  EXPECT_EQ(second.result(), http::status::bad_request);
  EXPECT_EQ(body_of(second)["statusCode"], "409");
  EXPECT_EQ(body_of(second)["error"], "Duplicate");

  // Built by hand because send() cannot set a Cache-Control header. The read passes no user, which
  // shows that the public address needs none, and it has to call read_out itself.
  HttpRequest get{http::verb::get,
                  "/storage/v1/object/public/moment-photos/" + kUser + "/a%20b.jpg", 11};
  get.set(http::field::cache_control, "max-age=31536000");
  auto served = storage_->handle(Request::parse(get), std::nullopt);
  ASSERT_TRUE(served);
  read_out(*served);
  EXPECT_EQ(served->result(), http::status::ok);
  EXPECT_EQ(served->body(), jpeg);
  EXPECT_EQ((*served)[http::field::content_type], "image/jpeg");

  // Only the server's own file names appear on disk, never the object path.
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "storage")) {
    EXPECT_EQ(entry.path().filename().string().find("a b"), std::string::npos);
  }
}

TEST_F(StorageTest, ReadsTheFormOfABlobUpload) {
  const std::string jpeg = testing::make_jpeg(8, 8);
  // The file part has an empty name and its own Content-Type. The bytes are a JPEG labelled
  // image/png, so the type served later shows that the part's label is kept, not a type found from
  // the bytes. The cacheControl field comes back as max-age.
  const std::string body =
      "--B\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n31536000\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
      "Content-Type: image/png\r\n\r\n" +
      jpeg + "\r\n--B--\r\n";
  auto response = send(http::verb::post, "/storage/v1/object/moment-photos/" + kUser + "/f.jpg",
                       body, "multipart/form-data; boundary=B");
  ASSERT_EQ(response.result(), http::status::ok) << response.body();
  auto served =
      send(http::verb::get, "/storage/v1/object/public/moment-photos/" + kUser + "/f.jpg");
  EXPECT_EQ(served.body(), jpeg);
  EXPECT_EQ(served[http::field::content_type], "image/png");
  EXPECT_EQ(served[http::field::cache_control], "max-age=31536000");
}

TEST_F(StorageTest, RefusesBadUploadsWithClearErrors) {
  struct Case {
    std::string path;
    std::optional<std::string> user;
    std::string body;
    http::status status;
    std::string status_code;
  };
  // The refusals cover climbing out of the folder, plainly or percent-encoded, a NUL byte, a path
  // over the length limit, no user, another user's folder, and a body of 65537 bytes, one over the
  // limit. The missing or wrong user gives HTTP 400 with 403 in the body.
  const Case cases[] = {
      {kUser + "/../../etc/passwd", kUser, "x", http::status::bad_request, "400"},
      {kUser + "/%2e%2e/x.jpg", kUser, "x", http::status::bad_request, "400"},
      {kUser + "/a%00b.jpg", kUser, "x", http::status::bad_request, "400"},
      {kUser + "/" + std::string(1100, 'a'), kUser, "x", http::status::bad_request, "400"},
      {kUser + "/x.jpg", std::nullopt, "x", http::status::bad_request, "403"},
      {"someone-else/x.jpg", kUser, "x", http::status::bad_request, "403"},
      {kUser + "/big.jpg", kUser, std::string(64 * 1024 + 1, 'x'), http::status::payload_too_large,
       "413"},
  };
  for (const auto& c : cases) {
    auto response = upload(c.path, c.body, c.user);
    EXPECT_EQ(response.result(), c.status) << c.path;
    EXPECT_EQ(body_of(response)["statusCode"], c.status_code) << c.path;
    EXPECT_TRUE(body_of(response)["message"].is_string());
  }
  // A bucket other than moment-photos is reported as not found, even for a path in the user's own
  // folder.
  auto other_bucket =
      send(http::verb::post, "/storage/v1/object/secrets/" + kUser + "/x.jpg", "x", "image/jpeg");
  EXPECT_EQ(body_of(other_bucket)["statusCode"], "404");
  // Nothing of the refused uploads was kept.
  EXPECT_TRUE(fs::is_empty(dir_ / "storage" / "objects"));
}

TEST_F(StorageTest, RendersWebpAtTheAskedSize) {
  ASSERT_EQ(upload(kUser + "/p.jpg", testing::make_jpeg(400, 300)).result(), http::status::ok);
  struct Case {
    std::string query;
    int width;
    int height;
  };
  // The source is 400 by 300. Contain fits it inside the box, so 100 by 100 gives 100 by 75; a
  // single side sets the other, so width 160 gives height 120 and height 30 gives width 40. Cover
  // and fill return exactly the box asked for. Without a format the result is still WebP.
  for (const Case& c :
       {Case{"width=62&height=45&quality=75&resize=cover&format=webp", 62, 45},
        Case{"width=100&height=100&resize=contain&format=webp", 100, 75},
        Case{"width=160&quality=75&resize=contain&format=webp", 160, 120},
        Case{"height=30", 40, 30}, Case{"width=50&height=50&resize=fill", 50, 50}}) {
    auto response = send(http::verb::get, "/storage/v1/render/image/public/moment-photos/" + kUser +
                                              "/p.jpg?" + c.query);
    ASSERT_EQ(response.result(), http::status::ok) << c.query << ": " << response.body();
    EXPECT_EQ(response[http::field::content_type], "image/webp");
    const auto info = testing::inspect(response.body());
    EXPECT_NE(info.loader.find("Webp"), std::string::npos) << c.query;
    EXPECT_EQ(info.width, c.width) << c.query;
    EXPECT_EQ(info.height, c.height) << c.query;
  }
}

TEST_F(StorageTest, RendererRefusesWhatItCannotRender) {
  // Uploading does not look at whether the bytes are an image, so this text is stored and the
  // trouble shows up at rendering.
  ASSERT_EQ(upload(kUser + "/notes.jpg", "this is not an image").result(), http::status::ok);
  const std::string base = "/storage/v1/render/image/public/moment-photos/" + kUser;
  struct Case {
    std::string target;
    http::status status;
  };
  // Bad parameters give 400 even though notes.jpg could not be rendered anyway, so they are
  // reported ahead of the unreadable image. A path that climbs gives 404 here, where an upload
  // gives 400.
  for (const Case& c :
       {Case{base + "/notes.jpg?width=10&height=10", http::status::unprocessable_entity},
        Case{base + "/missing.jpg?width=10", http::status::not_found},
        Case{base + "/notes.jpg?width=ten", http::status::bad_request},
        Case{base + "/notes.jpg?resize=stretch", http::status::bad_request},
        Case{base + "/notes.jpg?format=gif", http::status::bad_request},
        Case{base + "/../notes.jpg", http::status::not_found}}) {
    auto response = send(http::verb::get, c.target);
    EXPECT_EQ(response.result(), c.status) << c.target;
    EXPECT_TRUE(body_of(response)["message"].is_string()) << c.target;
  }
  // The store still works after the refusals.
  ASSERT_EQ(upload(kUser + "/after.jpg", testing::make_jpeg(10, 10)).result(), http::status::ok);
}

TEST_F(StorageTest, RendersOnlyThePhotoFormats) {
  using testing::ImageFormat;
  using testing::make_image;
  struct Case {
    std::string name;
    std::string bytes;
    http::status status;
  };
  // upload() labels each of these image/jpeg and the names have no extension, so the renderer has
  // to tell the formats apart by their bytes. GIF is accepted as a source, although format=gif is
  // refused as an output.
  const Case cases[] = {
      {"jpeg", make_image(20, 10, ImageFormat::kJpeg), http::status::ok},
      {"png", make_image(20, 10, ImageFormat::kPng), http::status::ok},
      {"webp", make_image(20, 10, ImageFormat::kWebp), http::status::ok},
      {"gif", make_image(20, 10, ImageFormat::kGif), http::status::ok},
      {"tiff", make_image(20, 10, ImageFormat::kTiff), http::status::unprocessable_entity},
      {"svg",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">)"
       R"(<rect width="20" height="10"/></svg>)",
       http::status::unprocessable_entity},
      {"mvg", "push graphic-context\nviewbox 0 0 20 10\nrectangle 0 0 20 10\npop graphic-context\n",
       http::status::unprocessable_entity},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(upload(kUser + "/" + c.name, c.bytes).result(), http::status::ok) << c.name;
    auto response = send(http::verb::get, "/storage/v1/render/image/public/moment-photos/" + kUser +
                                              "/" + c.name + "?width=10");
    EXPECT_EQ(response.result(), c.status) << c.name << ": " << response.body();
    if (c.status == http::status::ok) {
      EXPECT_EQ(testing::inspect(response.body()).width, 10) << c.name;
    } else {
      EXPECT_EQ(message_of(response), "the object is not an image that can be rendered") << c.name;
    }
  }
}

// The output's size is known from the header; a request whose output would be huge is
// refused before anything is decoded, and the missing side follows the source's proportions.
TEST_F(StorageTest, RefusesRendersThatWouldComeOutTooLarge) {
  using testing::ImageFormat;
  using testing::make_image;
  ASSERT_EQ(upload(kUser + "/tall", make_image(1, 5000, ImageFormat::kPng)).result(),
            http::status::ok);
  ASSERT_EQ(upload(kUser + "/wide", make_image(5000, 1, ImageFormat::kPng)).result(),
            http::status::ok);
  ASSERT_EQ(upload(kUser + "/portrait", make_image(300, 400)).result(), http::status::ok);
  // Width and height are compared only when the render succeeds; refused cases leave them at 0.
  struct Case {
    std::string object;
    std::string query;
    http::status status;
    int width;
    int height;
  };
  // Scaling the 1 by 5000 image to width 2000 would need a height of 10,000,000, while width 2
  // needs 10000 and passes. Cover at 2000 by 2000 is refused although its box is small, because
  // filling it means the same enlargement before the crop; at 2 by 2000 the enlargement is only
  // twofold. For the 300 by 400 portrait, width 2000 gives 2666.67, rounded to 2667.
  const Case cases[] = {
      {"tall", "width=2000&format=origin", http::status::unprocessable_entity, 0, 0},
      {"tall", "width=2000&quality=75&resize=contain&format=webp",
       http::status::unprocessable_entity, 0, 0},
      {"wide", "height=2000", http::status::unprocessable_entity, 0, 0},
      {"tall", "width=2&format=origin", http::status::ok, 2, 10000},
      {"wide", "height=3", http::status::ok, 15000, 3},
      {"tall", "width=200&height=200&resize=fill", http::status::ok, 200, 200},
      {"tall", "width=2000&height=2000&resize=cover", http::status::unprocessable_entity, 0, 0},
      {"tall", "width=2&height=2000&resize=cover", http::status::ok, 2, 2000},
      {"portrait", "width=2000&quality=75&resize=contain&format=webp", http::status::ok, 2000,
       2667},
      {"portrait", "height=40", http::status::ok, 30, 40},
  };
  for (const auto& c : cases) {
    auto response = send(http::verb::get, "/storage/v1/render/image/public/moment-photos/" + kUser +
                                              "/" + c.object + "?" + c.query);
    ASSERT_EQ(response.result(), c.status) << c.object << "?" << c.query << ": " << response.body();
    if (c.status == http::status::ok) {
      const auto info = testing::inspect(response.body());
      EXPECT_EQ(info.width, c.width) << c.object << "?" << c.query;
      EXPECT_EQ(info.height, c.height) << c.object << "?" << c.query;
    } else {
      EXPECT_EQ(message_of(response), "the rendered image would be too large");
    }
  }
}

// An empty optional means the address is not the store's. This calls handle() directly because
// send() counts an empty answer as a failure.
TEST_F(StorageTest, LeavesOtherAddressesToTheRouter) {
  HttpRequest request{http::verb::get, "/rest/v1/moments", 11};
  EXPECT_FALSE(storage_->handle(Request::parse(request), kUser));
}

}  // namespace
}  // namespace keldrin::services
