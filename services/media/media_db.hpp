#pragma once

// The media services' own SQLite file (objects, videos, usage events), kept apart from the
// backend's tables so that a slow render or a video job never holds the backend's lock.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/common/result.hpp"

namespace keldrin::services {

class MediaDb;

// One prepared statement; binds by position (1-based) and steps row by row.
class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t number);
  Statement& bind_null(int index);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  std::string text(int column) const;
  std::int64_t number(int column) const;
  bool is_null(int column) const;

 private:
  friend class MediaDb;
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  explicit Statement(sqlite3_stmt* raw) : stmt_(raw) {}
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

class MediaDb {
 public:
  static Result<std::unique_ptr<MediaDb>> open(const std::filesystem::path& file);

  // Statements run under this lock: one connection, shared by the media services' threads.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  Statement prepare(std::string_view sql);
  Result<Unit> exec(const char* sql);
  std::string last_error() const { return sqlite3_errmsg(db_.get()); }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  explicit MediaDb(sqlite3* raw) : db_(raw) {}
  std::unique_ptr<sqlite3, Close> db_;
  std::mutex mutex_;
};

// 32 lower-case hexadecimal digits from the system's random source.
std::string random_hex_id();
// A random RFC 4122 version 4 UUID.
std::string random_uuid();
// Seconds since the Unix epoch.
std::int64_t unix_now();

}  // namespace keldrin::services
