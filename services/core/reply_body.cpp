/*
 * Opens stored files and feeds replies to the HTTP serializer. Text goes out as a single buffer,
 * while a file stretch is read into one reused piece for each call of the writer, which remembers
 * how far it has come. Reads name their offset, so replies can share one open file without
 * disturbing each other.
 */
#include "services/core/reply_body.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace keldrin::services {

std::shared_ptr<const OpenFile> OpenFile::open(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // The open descriptor is examined rather than the path, so type and size are those of the very
  // file that will be read.
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<const OpenFile>(
      new OpenFile(fd, static_cast<std::uint64_t>(info.st_size)));
}

OpenFile::~OpenFile() {
  ::close(fd_);
}

long OpenFile::read_at(char* into, std::size_t length, std::uint64_t offset) const {
  while (true) {
    const auto read = pread(fd_, into, length, static_cast<off_t>(offset));
    // A read interrupted by a signal is simply repeated. Zero means the offset is at or past the
    // end of the file.
    if (read >= 0 || errno != EINTR) return read;
  }
}

boost::optional<std::pair<ReplyBody::writer::const_buffers_type, bool>> ReplyBody::writer::get(
    boost::system::error_code& ec) {
  ec = {};
  if (!body_.file) {
    return {{boost::asio::const_buffer(body_.data(), body_.size()), false}};
  }
  const auto& stretch = *body_.file;
  if (sent_ >= stretch.length) return boost::none;
  if (!piece_) piece_ = std::make_unique<std::array<char, 64 * 1024>>();
  // A stretch of 100000 bytes goes out as 65536 and then 34464, if each read is full. A shorter
  // read does no harm, since `sent_` advances by what arrived and the next call asks for the rest.
  const auto want =
      static_cast<std::size_t>(std::min<std::uint64_t>(piece_->size(), stretch.length - sent_));
  const long read = stretch.file->read_at(piece_->data(), want, stretch.offset + sent_);
  // A file that shrank under the reply cannot give the length announced: the reply breaks
  // off, and the client sees a short body rather than wrong bytes.
  if (read <= 0) {
    ec = read < 0 ? boost::system::error_code(errno, boost::system::system_category())
                  : boost::system::errc::make_error_code(boost::system::errc::io_error);
    return boost::none;
  }
  sent_ += static_cast<std::uint64_t>(read);
  // The flag says whether more follows. The buffer points into `piece_`, which the next call
  // overwrites, so it must be written out before then.
  return {{boost::asio::const_buffer(piece_->data(), static_cast<std::size_t>(read)),
           sent_ < stretch.length}};
}

}  // namespace keldrin::services
