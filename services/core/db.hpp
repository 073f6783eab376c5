// SQLite access: a small pool of connections to one WAL-mode database, prepared statements
// with bound parameters only, and transactions that roll back unless committed.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "keldrin/base/result.hpp"

namespace keldrin::services {

using Blob = std::vector<std::uint8_t>;
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

// Thrown by statements; callers at the request boundary turn it into a reply.
class DbError : public std::runtime_error {
 public:
  DbError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  // The extended SQLite result code (SQLITE_CONSTRAINT_UNIQUE, ...).
  int code() const { return code_; }
  bool is_constraint() const { return (code_ & 0xff) == SQLITE_CONSTRAINT; }
  // Another connection held the write lock past the busy timeout, or a write ran past its
  // time (see Transaction): a moment's congestion, worth trying again, not a fault.
  bool is_busy() const {
    const int primary = code_ & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_INTERRUPT;
  }

 private:
  int code_;
};

struct Row {
  std::shared_ptr<const std::vector<std::string>> names;
  std::vector<Value> values;

  const Value& operator[](std::string_view name) const;
  bool is_null(std::string_view name) const;
  std::string text(std::string_view name) const;      // "" for NULL
  std::int64_t integer(std::string_view name) const;  // 0 for NULL
};

class SqlStatement {
 public:
  SqlStatement(sqlite3* db, std::string_view sql);
  SqlStatement(SqlStatement&&) noexcept = default;
  SqlStatement& operator=(SqlStatement&&) noexcept = default;

  // Makes the statement ready to run again: the last run's state and bindings are cleared.
  void reset();

  void bind(int index, const Value& value);  // 1-based
  void bind_all(const std::vector<Value>& values);
  bool step();  // true while a row is available
  int column_count() const;
  std::string column_name(int i) const;
  Value column(int i) const;
  // The bytes the prepared statement holds.
  std::size_t memory_used() const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
};

// A connection keeps the statements it has prepared, keyed by their SQL text, and runs them
// again from there: the engine builds the same few texts over and over, and preparing one
// costs more than most reads. The cache is bounded by the bytes it holds.
class Connection {
 public:
  explicit Connection(const std::string& path);

  std::vector<Row> query(std::string_view sql, const std::vector<Value>& params = {});
  std::optional<Row> query_one(std::string_view sql, const std::vector<Value>& params = {});
  // Runs a statement that returns no rows; gives the number of rows changed.
  std::int64_t exec(std::string_view sql, const std::vector<Value>& params = {});
  void exec_script(const std::string& sql);
  sqlite3* handle() { return db_.get(); }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  // The cached statement for `sql`, reset and bound to `params`.
  SqlStatement& prepared(std::string_view sql, const std::vector<Value>& params);

  // Declared first so that the statements are finalized before the connection closes.
  std::unique_ptr<sqlite3, Close> db_;
  std::unordered_map<std::string, SqlStatement> statements_;
  std::size_t cached_bytes_ = 0;  // the texts and prepared statements of `statements_`
  // The last statement too large to keep, alive while it runs.
  std::optional<SqlStatement> one_off_;
};

// How long one transaction may hold the write lock: every other writer waits that long.
inline constexpr std::chrono::seconds kMaxWriteTime{4};

// BEGIN IMMEDIATE on construction; rolls back in the destructor unless commit() ran. A
// transaction still running its statements `time_limit` after it began is interrupted (its
// statement throws a busy DbError) and rolled back, so that no request holds the lock long
// enough to starve the others. Schema migrations, which nothing waits on, pass none.
class Transaction {
 public:
  explicit Transaction(Connection& connection,
                       std::optional<std::chrono::milliseconds> time_limit = kMaxWriteTime);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  static int past_deadline(void* deadline);
  void stop_clock();

  Connection& connection_;
  std::chrono::steady_clock::time_point deadline_;
  bool done_ = false;
};

class Database;

// A connection borrowed from the pool for the length of one request.
class Lease {
 public:
  Lease(Database& db, std::unique_ptr<Connection> connection);
  ~Lease();
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  Connection& operator*() { return *connection_; }
  Connection* operator->() { return connection_.get(); }

 private:
  Database* db_;
  std::unique_ptr<Connection> connection_;
};

class Database {
 public:
  // Opens (creating) `path` in WAL mode with `pool_size` connections.
  static Result<std::unique_ptr<Database>> open(const std::string& path, int pool_size = 8);

  Lease acquire();

  // Runs the not yet applied steps of one module's schema, each in its own transaction. The
  // applied count is kept per module, so modules grow their schema independently; steps are
  // only ever appended.
  Status migrate(std::string_view module, const std::vector<std::string>& steps);

 private:
  friend class Lease;
  explicit Database(std::string path) : path_(std::move(path)) {}
  void release(std::unique_ptr<Connection> connection);

  std::string path_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace keldrin::services
