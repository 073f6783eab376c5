/*
 * Wraps one SQLite connection and its prepared statements, and makes random ids and timestamps. A
 * caller takes lock(), prepares a statement, binds its values, then steps it and reads columns as
 * long as step() returns SQLITE_ROW. The methods here do not take the lock themselves, so the
 * caller holds it over the whole sequence. SQL errors come back from exec() as a Result, while
 * prepare() throws.
 */
#include "media_db.hpp"

#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace keldrin::services {

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may be a temporary.
  sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t number) {
  sqlite3_bind_int64(stmt_.get(), index, number);
  return *this;
}

Statement& Statement::bind_null(int index) {
  sqlite3_bind_null(stmt_.get(), index);
  return *this;
}

int Statement::step() {
  return sqlite3_step(stmt_.get());
}

std::string Statement::text(int column) const {
  const auto* data = sqlite3_column_text(stmt_.get(), column);
  // Read the size after the text: the text call may convert the value to UTF-8, and the size has
  // to be that of the converted form.
  const int size = sqlite3_column_bytes(stmt_.get(), column);
  return data ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size))
              : std::string();
}

std::int64_t Statement::number(int column) const {
  return sqlite3_column_int64(stmt_.get(), column);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
}

Result<std::unique_ptr<MediaDb>> MediaDb::open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Owned before the result is checked: a failed open usually still hands back a handle, which has
  // to be closed. Its message is read while `db` is alive.
  std::unique_ptr<MediaDb> db(new MediaDb(raw));
  if (rc != SQLITE_OK) {
    return make_error("cannot open " + file.string() + ": " +
                      (raw ? sqlite3_errmsg(raw) : "out of memory"));
  }
  sqlite3_busy_timeout(raw, 5000);
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL"}) {
    auto done = db->exec(pragma);
    if (!done.ok()) return make_error(done.error());
  }
  return db;
}

Statement MediaDb::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    // Statements are fixed texts of this program: a failure here is a programming error.
    throw std::logic_error("SQL does not prepare: " + std::string(sqlite3_errmsg(db_.get())));
  }
  return Statement(raw);
}

Result<Unit> MediaDb::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
    // The message belongs to SQLite's allocator, so it is copied before sqlite3_free releases it.
    std::string text = message ? message : "unknown SQLite error";
    sqlite3_free(message);
    return make_error(text);
  }
  return Unit{};
}

std::string random_hex_id() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  // Sixteen bytes make 32 digits; the 33rd place takes the terminating NUL that sodium_bin2hex
  // writes.
  std::array<char, 33> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data(), 32);
}

std::string random_uuid() {
  std::string hex = random_hex_id();
  hex[12] = '4';
  // The variant digit has to be 8, 9, a or b. It is picked by the random digit's character code:
  // 'c' is 99, 99 % 4 is 3, which gives 'b'.
  hex[16] = "89ab"[hex[16] % 4];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace keldrin::services
