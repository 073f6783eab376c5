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
  DbError(int code, const std::string& message, bool no_connection = false)
      : std::runtime_error(message), code_(code), no_connection_(no_connection) {}
  // The extended SQLite result code (SQLITE_CONSTRAINT_UNIQUE, ...).
  int code() const { return code_; }
  bool is_constraint() const { return (code_ & 0xff) == SQLITE_CONSTRAINT; }
  // Another connection held the write lock past the busy timeout, every pooled connection
  // stayed taken past the wait (see Database::acquire), or the work ran past its time (see
  // DbLimits): a moment's congestion, worth trying again, not a fault.
  bool is_busy() const {
    const int primary = code_ & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_INTERRUPT;
  }
  // The request's work ran past its time and was stopped.
  bool is_timeout() const { return (code_ & 0xff) == SQLITE_INTERRUPT; }
  // No pooled connection came free within the wait.
  bool is_pool_timeout() const { return no_connection_; }

 private:
  int code_;
  bool no_connection_;
};

// The message of a statement stopped at its time limit, as PostgreSQL words it.
inline constexpr std::string_view kStatementTimeoutMessage =
    "canceling statement due to statement timeout";

// What one request may spend of the database. The times are far past what the page's own
// requests take (milliseconds); the bytes far past its largest listing.
struct DbLimits {
  // Everything a request does on its connection, its reads and the building of its reply
  // included, as PostgreSQL's statement_timeout bounds a PostgREST request's one statement.
  std::chrono::milliseconds statement_time{8000};
  // One transaction, whatever runs inside it (its reply too): it holds the write lock that
  // every other writer waits for.
  std::chrono::milliseconds write_time{4000};
  // How long a request waits for a pooled connection before it is refused as busy.
  std::chrono::milliseconds pool_wait{3000};
  // The JSON one reply is built of (see the REST engine), and the rows one statement reads
  // (every column of them, as held in memory): above the largest real reply, a long story's
  // document (some 12 MB of author ranges; a listing is read in pages far smaller).
  std::size_t reply_bytes = 48 * 1024 * 1024;
  std::size_t read_bytes = 64 * 1024 * 1024;
};

// The most SQLite's heap may hold, across every connection of the process; past it a
// statement fails with SQLITE_NOMEM instead of growing the process. Counted without a lock.
inline constexpr std::int64_t kSqliteHeapLimit = std::int64_t{256} * 1024 * 1024;
void set_sqlite_heap_limit(std::int64_t bytes);
// Longest text or blob a connection stores or builds: above a long story's author ranges.
inline constexpr int kMaxValueBytes = 32 * 1024 * 1024;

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
  explicit Connection(const std::string& path, DbLimits limits = {});
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The rows of a statement; more than `limits().read_bytes` of them fail with SQLITE_TOOBIG.
  std::vector<Row> query(std::string_view sql, const std::vector<Value>& params = {});
  std::optional<Row> query_one(std::string_view sql, const std::vector<Value>& params = {});
  // Runs a statement that returns no rows; gives the number of rows changed.
  std::int64_t exec(std::string_view sql, const std::vector<Value>& params = {});
  void exec_script(const std::string& sql);
  sqlite3* handle() { return db_.get(); }

  const DbLimits& limits() const { return limits_; }
  void set_limits(const DbLimits& limits) { limits_ = limits; }
  // When the work on this connection must end: a statement still running then is stopped
  // (SQLITE_INTERRUPT, kStatementTimeoutMessage). Set by Lease and narrowed by Transaction.
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;
  void set_deadline(Deadline deadline) { deadline_ = deadline; }
  Deadline deadline() const { return deadline_; }
  // For work between statements (building a reply): throws as a stopped statement would.
  void check_deadline() const;

 private:
  static int past_deadline(void* connection);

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
  DbLimits limits_;
  Deadline deadline_;
};

// BEGIN IMMEDIATE on construction; rolls back in the destructor unless commit() ran. A
// transaction still at work `time_limit` (the connection's write time unless given) after it
// began, in a statement or building its reply, is stopped (a timeout DbError) and rolled
// back, so that no request holds the lock long enough to starve the others. Schema
// migrations, which nothing waits on, pass none.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  Transaction(Connection& connection, std::optional<std::chrono::milliseconds> time_limit);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& connection_;
  // The connection's deadline before this transaction narrowed it, given back at its end.
  Connection::Deadline outer_deadline_;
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
  static Result<std::unique_ptr<Database>> open(const std::string& path, int pool_size = 8,
                                                DbLimits limits = {});

  // A connection for one request, its statement time running from now; waits at most the
  // pool wait for one to come free, then throws a busy DbError (is_pool_timeout).
  Lease acquire();
  // The limits of the requests that acquire a connection from now on.
  void set_limits(const DbLimits& limits);

  // Runs the not yet applied steps of one module's schema, each in its own transaction. The
  // applied count is kept per module, so modules grow their schema independently; steps are
  // only ever appended.
  Status migrate(std::string_view module, const std::vector<std::string>& steps);

 private:
  friend class Lease;
  Database(std::string path, DbLimits limits) : path_(std::move(path)), limits_(limits) {}
  void release(std::unique_ptr<Connection> connection);

  std::string path_;
  DbLimits limits_;
  std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace keldrin::services
