// Stored objects read through the real keldrin-services over real sockets: a file is sent as
// it is read, a range request gets exactly its range, and slow readers of a large photo do not
// make the services hold it in memory. Forms are refused early when they claim many parts.
#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "services/core/ids.hpp"
#include "support/services_process.hpp"

namespace keldrin::services {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using testing::ServicesProcess;

// A photo of 50 MiB, the largest object storage takes, of bytes that show where they sit.
std::string large_photo() {
  std::string bytes(50 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return bytes;
}

class StoredObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("services-objects-" + random_hex(8));
    services_ = std::make_unique<ServicesProcess>(dir_);
    ASSERT_TRUE(services_->listening()) << services_->log();
    token_ = services_->sign_in("+15550108001");
    const auto user = testing::http_exchange(
        services_->ports().backend, http::verb::get, "/auth/v1/user",
        {{"apikey", ServicesProcess::anon_key()}, {"Authorization", "Bearer " + token_}});
    ASSERT_TRUE(user && user->result() == http::status::ok);
    user_id_ = nlohmann::json::parse(user->body())["id"];
  }
  void TearDown() override {
    services_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::optional<testing::ClientReply> store(const std::string& name, std::string body,
                                            const std::string& content_type) {
    return testing::http_exchange(services_->ports().backend, http::verb::post,
                                  "/storage/v1/object/moment-photos/" + user_id_ + "/" + name,
                                  {{"apikey", ServicesProcess::anon_key()},
                                   {"Authorization", "Bearer " + token_},
                                   {"Content-Type", content_type},
                                   {"Cache-Control", "31536000"},
                                   {"x-upsert", "false"}},
                                  std::move(body));
  }

  std::optional<testing::ClientReply> read(const std::string& name,
                                           std::vector<std::pair<std::string, std::string>> headers,
                                           http::verb method = http::verb::get) {
    return testing::http_exchange(
        services_->ports().backend, method,
        "/storage/v1/object/public/moment-photos/" + user_id_ + "/" + name, headers);
  }

  fs::path dir_;
  std::unique_ptr<ServicesProcess> services_;
  std::string token_;
  std::string user_id_;
};

// A range request reads exactly its range (206 with Content-Range); one past the end is
// refused with 416 and the object's size; a Range the services do not serve as a range (another
// unit, several ranges, a broken one) gets the whole object. Every reply keeps the headers
// the page's images rely on.
TEST_F(StoredObjects, ARangeRequestGetsExactlyItsRange) {
  const std::string photo = large_photo();
  const std::uint64_t size = photo.size();
  const auto stored = store("large.jpg", photo, "image/jpeg");
  ASSERT_TRUE(stored && stored->result() == http::status::ok) << (stored ? stored->body() : "");

  struct Case {
    std::string range;
    http::status status;
    std::uint64_t first = 0;
    std::uint64_t length = 0;
  };
  const std::string last = std::to_string(size - 1);
  const Case cases[] = {
      {"", http::status::ok, 0, size},
      {"bytes=0-9", http::status::partial_content, 0, 10},
      {"bytes=1000000-1999999", http::status::partial_content, 1'000'000, 1'000'000},
      {"bytes=" + std::to_string(size - 100) + "-", http::status::partial_content, size - 100, 100},
      {"bytes=-4096", http::status::partial_content, size - 4096, 4096},
      {"bytes=" + last + "-" + std::to_string(size + 1000), http::status::partial_content, size - 1,
       1},
      {"bytes=" + std::to_string(size) + "-", http::status::range_not_satisfiable},
      {"bytes=-0", http::status::range_not_satisfiable},
      {"bytes=0-0,10-20", http::status::ok, 0, size},
      {"items=0-9", http::status::ok, 0, size},
      {"bytes=9-0", http::status::ok, 0, size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.range.empty()) headers.emplace_back("Range", c.range);
    const auto reply = read("large.jpg", headers);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), c.status);
    if (c.status == http::status::range_not_satisfiable) {
      EXPECT_EQ((*reply)[http::field::content_range], "bytes */" + std::to_string(size));
      continue;
    }
    EXPECT_EQ((*reply)[http::field::content_type], "image/jpeg");
    EXPECT_EQ((*reply)[http::field::cache_control], "max-age=31536000");
    EXPECT_EQ((*reply)[http::field::accept_ranges], "bytes");
    EXPECT_EQ(reply->body().size(), c.length);
    EXPECT_TRUE(reply->body() == std::string_view(photo).substr(c.first, c.length));
    if (c.status == http::status::partial_content) {
      EXPECT_EQ((*reply)[http::field::content_range], "bytes " + std::to_string(c.first) + "-" +
                                                          std::to_string(c.first + c.length - 1) +
                                                          "/" + std::to_string(size));
    }
  }

  const auto head = read("large.jpg", {}, http::verb::head);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->result(), http::status::ok);
  EXPECT_EQ((*head)[http::field::content_length], std::to_string(size));
  EXPECT_TRUE(head->body().empty());
  const auto missing = read("missing.jpg", {{"Range", "bytes=0-9"}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->result(), http::status::not_found);
}

// Thirty anonymous readers of one 50 MiB photo that take its first bytes and then stop
// reading (for less than the time a reply may stand still): each is served as it reads. What the
// services' memory does meanwhile is measured and printed, not asserted.
TEST_F(StoredObjects, SlowReadersOfALargePhotoAreServedAsTheyRead) {
  const std::string photo = large_photo();
  const auto stored = store("large.jpg", photo, "image/jpeg");
  ASSERT_TRUE(stored && stored->result() == http::status::ok);
  const auto before = services_->resident_kib();

  constexpr std::size_t kReaders = 30;
  constexpr std::size_t kTaken = 256 * 1024;
  boost::asio::io_context io;
  std::vector<std::unique_ptr<beast::tcp_stream>> readers;
  std::vector<beast::flat_buffer> buffers(kReaders);
  std::vector<http::response_parser<http::buffer_body>> parsers(kReaders);
  std::vector<std::string> taken(kReaders);
  const std::string request = "GET /storage/v1/object/public/moment-photos/" + user_id_ +
                              "/large.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (std::size_t i = 0; i < kReaders; ++i) {
    readers.push_back(std::make_unique<beast::tcp_stream>(io));
    readers[i]->connect({boost::asio::ip::make_address("127.0.0.1"), services_->ports().backend});
    boost::asio::write(readers[i]->socket(), boost::asio::buffer(request));
  }
  for (std::size_t i = 0; i < kReaders; ++i) {
    auto& parser = parsers[i];
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    readers[i]->expires_after(testing::kProcessGenerous);
    http::read_header(*readers[i], buffers[i], parser);
    ASSERT_EQ(parser.get().result(), http::status::ok);
    ASSERT_EQ(parser.get()[http::field::content_length], std::to_string(photo.size()));
    std::array<char, 16 * 1024> piece{};
    while (taken[i].size() < kTaken) {
      parser.get().body().data = piece.data();
      parser.get().body().size = piece.size();
      beast::error_code ec;
      http::read_some(*readers[i], buffers[i], parser, ec);
      if (ec && ec != http::error::need_buffer) FAIL() << ec.message();
      taken[i].append(piece.data(), piece.size() - parser.get().body().size);
    }
    EXPECT_TRUE(std::string_view(taken[i]) == std::string_view(photo).substr(0, taken[i].size()));
  }
  const auto during = services_->resident_kib();
  std::cout << "[ figures ] services RSS with " << kReaders
            << " stalled readers of a 50 MiB photo: " << before / 1024 << " MiB before, "
            << during / 1024 << " MiB while they read (+"
            << (static_cast<std::int64_t>(during) - static_cast<std::int64_t>(before)) / 1024
            << " MiB)" << std::endl;
  RecordProperty("rss_before_kib", std::to_string(before));
  RecordProperty("rss_during_kib", std::to_string(during));
}

// A form that claims many parts is refused once it passes the bound, with a message that says
// so, however many it claims; a form of a file and a few fields is stored.
TEST_F(StoredObjects, AFormOfManyPartsIsRefusedAtItsBound) {
  const auto form = [](std::size_t empty_parts) {
    std::string body;
    for (std::size_t i = 0; i < empty_parts; ++i) {
      body += "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n\r\n";
    }
    body += "--B\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n";
    body +=
        "--B\r\nContent-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
        "Content-Type: image/jpeg\r\n\r\n\xff\xd8photo\r\n--B--\r\n";
    return body;
  };
  struct Case {
    std::size_t empty_parts;
    http::status status;
  };
  for (const auto& c : {Case{14, http::status::ok}, Case{15, http::status::bad_request},
                        Case{400'000, http::status::bad_request}}) {
    SCOPED_TRACE(c.empty_parts);
    const auto reply = store("form-" + std::to_string(c.empty_parts) + ".jpg", form(c.empty_parts),
                             "multipart/form-data; boundary=B");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result(), c.status) << reply->body();
    if (c.status == http::status::bad_request) {
      EXPECT_NE(reply->body().find("the form holds more than 16 parts"), std::string::npos)
          << reply->body();
    }
  }
}

}  // namespace
}  // namespace keldrin::services
