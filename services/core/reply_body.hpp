// The body of every reply of keldrin-services: text built in memory, or a stretch of a stored
// file that is read a bounded piece at a time as the client takes it, so that a large file is
// never held whole, however many clients read it and however slowly.
#pragma once

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional/optional.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace keldrin::services {

// A file opened for reading (close-on-exec), closed when the last holder lets go.
class OpenFile {
 public:
  // Null when the file cannot be opened or is not a regular file.
  static std::shared_ptr<const OpenFile> open(const std::filesystem::path& file);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  std::uint64_t size() const { return size_; }
  // Reads up to `length` bytes at `offset`; how many were read, or -1 on failure.
  long read_at(char* into, std::size_t length, std::uint64_t offset) const;

 private:
  OpenFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// `length` bytes of a file from `offset`.
struct FileStretch {
  std::shared_ptr<const OpenFile> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct ReplyBody {
  // Text, as a string body's; or, when `file` is set, that stretch instead of the text (a
  // reply sets one or the other: setting the text leaves `file` as it is).
  struct value_type : std::string {
    using std::string::string;
    using std::string::operator=;
    value_type() = default;
    value_type(std::string text) : std::string(std::move(text)) {}  // NOLINT: as a string
    std::optional<FileStretch> file;
  };

  static std::uint64_t size(const value_type& body) {
    return body.file ? body.file->length : body.size();
  }

  // Received replies (a client's, in tests) are text.
  using reader = boost::beast::http::string_body::reader;

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : body_(body) {}

    void init(boost::system::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::system::error_code& ec);

   private:
    const value_type& body_;
    std::uint64_t sent_ = 0;
    // One piece of a file at a time: what a reply holds, whatever the file's size.
    std::unique_ptr<std::array<char, 64 * 1024>> piece_;
  };
};

}  // namespace keldrin::services
