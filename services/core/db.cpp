/*
 * Runs SQL against one SQLite database through a pool of connections and turns SQLite failures
 * into DbError. A request acquires a Lease, which starts the connection's deadline; query and exec
 * then fetch a cached statement through prepared, bind it, step it to its end and reset it. A
 * progress handler on each connection reads the same deadline, which Transaction narrows and puts
 * back. Under all connections lies one process-wide counted heap, which must be installed before
 * SQLite starts. Migrations use the same path with the deadline lifted.
 */
#include "services/core/db.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>

namespace keldrin::services {
namespace {

// Reads the extended code from the connection, so it must run before another call there replaces
// the error. The low byte is the primary code: 2067 (SQLITE_CONSTRAINT_UNIQUE) & 0xff is 19,
// SQLITE_CONSTRAINT. Without a handle, rc is all there is to report.
[[noreturn]] void fail(sqlite3* db, int rc) {
  const int code = db ? sqlite3_extended_errcode(db) : rc;
  // Only the deadline's progress handler interrupts a statement here.
  if ((code & 0xff) == SQLITE_INTERRUPT) throw DbError(code, std::string(kStatementTimeoutMessage));
  throw DbError(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// SQLite's heap, counted with one atomic: its own heap limit works only with its memory
// statistics, whose process-wide mutex the request threads queued on. Each block carries its
// size in front, kept at malloc's alignment.
namespace heap {

constexpr std::int64_t kHeader = 16;
std::atomic<std::int64_t> used{0};
std::atomic<std::int64_t> limit{kSqliteHeapLimit};

// Adds first and checks afterwards, so two threads cannot both take the last free bytes. With a
// limit of 1000 and 990 used, reserving 16 gives 1006, which is undone and refused.
bool reserve(std::int64_t bytes) {
  if (used.fetch_add(bytes, std::memory_order_relaxed) + bytes >
      limit.load(std::memory_order_relaxed)) {
    used.fetch_sub(bytes, std::memory_order_relaxed);
    return false;
  }
  return true;
}

void give_back(std::int64_t bytes) {
  used.fetch_sub(bytes, std::memory_order_relaxed);
}

// The size sits at the start of the header, 16 bytes before the pointer SQLite holds, so block
// must come from allocate or resize and not be null.
std::int64_t& size_of(void* block) {
  return *reinterpret_cast<std::int64_t*>(static_cast<char*>(block) - kHeader);
}

void* allocate(int n) {
  // kHeader is 64-bit, so the sum is too, and an n near INT_MAX does not overflow.
  const std::int64_t bytes = n + kHeader;
  if (!reserve(bytes)) return nullptr;
  auto* raw = static_cast<char*>(std::malloc(static_cast<std::size_t>(bytes)));
  if (!raw) {
    give_back(bytes);
    return nullptr;
  }
  void* block = raw + kHeader;
  size_of(block) = n;
  return block;
}

void release(void* block) {
  if (!block) return;
  give_back(size_of(block) + kHeader);
  std::free(static_cast<char*>(block) - kHeader);
}

// Growth is reserved before realloc and a shrink is given back only after it succeeded, so the
// count never falls below what is held. On failure the old block stays valid with its old size, as
// SQLite expects. Going from 100 to 160 bytes reserves 60; the header was counted at allocation.
void* resize(void* block, int n) {
  const std::int64_t grown = n - size_of(block);
  if (grown > 0 && !reserve(grown)) return nullptr;
  auto* raw = static_cast<char*>(
      std::realloc(static_cast<char*>(block) - kHeader, static_cast<std::size_t>(n + kHeader)));
  if (!raw) {
    if (grown > 0) give_back(grown);
    return nullptr;
  }
  if (grown < 0) give_back(-grown);
  void* moved = raw + kHeader;
  // realloc carried the old header along, so the new size must be written or a later release would
  // give back the wrong amount.
  size_of(moved) = n;
  return moved;
}

int block_size(void* block) {
  return block ? static_cast<int>(size_of(block)) : 0;
}

// Rounds up to a multiple of 8: 13 becomes 20 & ~7 = 16, while 16 stays 16.
int round_up(int n) {
  return (n + 7) & ~7;
}

int start(void*) {
  return SQLITE_OK;
}

void stop(void*) {}

}  // namespace heap

// Before SQLite starts (its first connection): the counted heap, and no memory statistics,
// whose process-wide mutex on every allocation the request threads would queue on.
void configure_sqlite() {
  // sqlite3_config is accepted only before SQLite initializes; the static runs this once, even
  // when several threads open their first connection together.
  static const bool configured = [] {
    static const sqlite3_mem_methods methods = {&heap::allocate,   &heap::release,  &heap::resize,
                                                &heap::block_size, &heap::round_up, &heap::start,
                                                &heap::stop,       nullptr};
    sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

}  // namespace

// Applies from the next reservation on. Lowering it below what is in use frees nothing; it only
// makes further growth fail until enough is released.
void set_sqlite_heap_limit(std::int64_t bytes) {
  heap::limit.store(bytes, std::memory_order_relaxed);
}

// Returns the first match, so of two columns with the same name the later one is reachable only
// through values. An unknown name throws std::out_of_range, not DbError, and the three readers
// below inherit that.
const Value& Row::operator[](std::string_view name) const {
  for (std::size_t i = 0; i < names->size(); ++i) {
    if ((*names)[i] == name) return values[i];
  }
  throw std::out_of_range("no column " + std::string(name));
}

bool Row::is_null(std::string_view name) const {
  return std::holds_alternative<std::nullptr_t>((*this)[name]);
}

// A REAL gets six decimals, so 1.5 reads as "1.500000". A blob gives "" just as NULL does.
std::string Row::text(std::string_view name) const {
  const auto& v = (*this)[name];
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  return {};
}

// Text is not parsed: a column holding '5' as TEXT gives 0. A REAL within range is cut toward
// zero, 2.9 to 2.
std::int64_t Row::integer(std::string_view name) const {
  const auto& v = (*this)[name];
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) {
    // A REAL where a whole number belongs (SQLite's arithmetic overflows into floating
    // point): saturate instead of converting out of range.
    constexpr auto lo = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    // The largest int64 has no exact double and rounds up to 2^63, which is already out of range;
    // hence the strict comparison below.
    constexpr auto hi = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    if (!(*d > lo)) return std::numeric_limits<std::int64_t>::min();
    if (!(*d < hi)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(*d);
  }
  return 0;
}

SqlStatement::SqlStatement(sqlite3* db, std::string_view sql) : db_(db) {
  sqlite3_stmt* raw = nullptr;
  // The length is passed because a string_view need not end in a zero byte. Only the first
  // statement of the text is compiled; scripts go through exec_script.
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  stmt_.reset(raw);
  if (rc != SQLITE_OK) fail(db, rc);
}

// sqlite3_reset returns the last run's error again; step has already thrown it, so the result is
// dropped.
void SqlStatement::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

void SqlStatement::bind(int index, const Value& value) {
  auto* s = stmt_.get();
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::nullptr_t>(value)) {
    rc = sqlite3_bind_null(s, index);
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    rc = sqlite3_bind_int64(s, index, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(s, index, *d);
  } else if (const auto* t = std::get_if<std::string>(&value)) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's value may be gone before the
    // statement steps.
    rc = sqlite3_bind_text(s, index, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
  } else {
    const auto& b = std::get<Blob>(value);
    rc = sqlite3_bind_blob(s, index, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) fail(db_, rc);
}

// values[0] goes to parameter 1. More values than parameters fail with SQLITE_RANGE; parameters
// left over read as NULL.
void SqlStatement::bind_all(const std::vector<Value>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
}

bool SqlStatement::step() {
  const int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc);
}

int SqlStatement::column_count() const {
  return sqlite3_column_count(stmt_.get());
}

std::string SqlStatement::column_name(int i) const {
  return sqlite3_column_name(stmt_.get(), i);
}

// Copies the value out, since SQLite's pointers last only until the next step or reset. Taking the
// byte count keeps zero bytes inside a text.
Value SqlStatement::column(int i) const {
  auto* s = stmt_.get();
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(s, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(s, i);
    case SQLITE_TEXT:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)),
                         static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, i));
      return Blob(p, p + sqlite3_column_bytes(s, i));
    }
    default:
      return nullptr;
  }
}

Connection::Connection(const std::string& path, DbLimits limits) : limits_(limits) {
  configure_sqlite();
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before the check, because SQLite usually hands back a handle even when opening fails,
  // and it must still be closed.
  db_.reset(raw);
  if (rc != SQLITE_OK) fail(raw, rc);
  // A statement that finds the database locked retries for up to ten seconds before it fails with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(raw, 10000);
  sqlite3_limit(raw, SQLITE_LIMIT_LENGTH, kMaxValueBytes);
  // Checked every few thousand virtual machine steps: cheap, and fine-grained enough.
  sqlite3_progress_handler(raw, 4096, &Connection::past_deadline, this);
  exec_script(
      "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"
      "PRAGMA trusted_schema=OFF;");
}

// SQLite calls this while a statement runs; a nonzero result stops it with SQLITE_INTERRUPT. With
// no deadline set it never stops anything.
int Connection::past_deadline(void* connection) {
  const auto& deadline = static_cast<const Connection*>(connection)->deadline_;
  return deadline && std::chrono::steady_clock::now() > *deadline ? 1 : 0;
}

void Connection::check_deadline() const {
  if (deadline_ && std::chrono::steady_clock::now() > *deadline_) {
    throw DbError(SQLITE_INTERRUPT, std::string(kStatementTimeoutMessage));
  }
}

std::size_t SqlStatement::memory_used() const {
  return static_cast<std::size_t>(sqlite3_stmt_status(stmt_.get(), SQLITE_STMTSTATUS_MEMUSED, 0));
}

// The reference holds only until the next call, which may clear the cache or replace one_off_;
// query and exec finish with it before they return.
SqlStatement& Connection::prepared(std::string_view sql, const std::vector<Value>& params) {
  // Texts built from request input (an IN list is one bound JSON value, but filters and orders
  // vary) could grow the cache without end. It is bounded by what it holds, texts and
  // prepared programs both, and starts over past that; a statement too large to be worth
  // keeping is prepared for this one use.
  constexpr std::size_t kMaxStatements = 256;
  constexpr std::size_t kMaxCachedBytes = 4 * 1024 * 1024;
  constexpr std::size_t kMaxKeptStatementBytes = 64 * 1024;
  auto it = statements_.find(std::string(sql));
  if (it == statements_.end()) {
    SqlStatement statement(db_.get(), sql);
    const std::size_t bytes = sql.size() + statement.memory_used();
    if (bytes > kMaxKeptStatementBytes) {
      one_off_.emplace(std::move(statement));
      one_off_->bind_all(params);
      return *one_off_;
    }
    // Everything goes at once, with no order of age kept. With 4,190,000 bytes cached, a statement
    // of 10,000 would pass 4,194,304, so the cache empties and the count restarts at 10,000.
    if (statements_.size() >= kMaxStatements || cached_bytes_ + bytes > kMaxCachedBytes) {
      statements_.clear();
      cached_bytes_ = 0;
    }
    cached_bytes_ += bytes;
    it = statements_.emplace(std::string(sql), std::move(statement)).first;
  }
  auto& stmt = it->second;
  // Needed even though callers reset after use: a bind that threw partway left some values behind.
  stmt.reset();
  stmt.bind_all(params);
  return stmt;
}

std::vector<Row> Connection::query(std::string_view sql, const std::vector<Value>& params) {
  auto& stmt = prepared(sql, params);
  // Reset once read, so that an open statement never holds a read snapshot between requests.
  struct ResetAfter {
    SqlStatement& s;
    ~ResetAfter() { s.reset(); }
  } reset_after{stmt};
  std::vector<Row> rows;
  // One list of names serves all rows of the result; it is built at the first row.
  std::shared_ptr<std::vector<std::string>> names;
  std::size_t bytes = 0;
  while (stmt.step()) {
    if (!names) {
      names = std::make_shared<std::vector<std::string>>();
      for (int i = 0; i < stmt.column_count(); ++i) names->push_back(stmt.column_name(i));
    }
    Row row{names, {}};
    row.values.reserve(names->size());
    for (int i = 0; i < stmt.column_count(); ++i) {
      row.values.push_back(stmt.column(i));
      const auto& v = row.values.back();
      bytes += sizeof(Value);
      if (const auto* t = std::get_if<std::string>(&v)) bytes += t->size();
      if (const auto* b = std::get_if<Blob>(&v)) bytes += b->size();
    }
    // Checked after each row, so at most one row beyond the limit is in memory when this throws.
    if (bytes > limits_.read_bytes) {
      throw DbError(SQLITE_TOOBIG, "the rows read would be larger than " +
                                       std::to_string(limits_.read_bytes) + " bytes");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Reads the whole result before taking the first row, so a broad statement still counts against
// read_bytes.
std::optional<Row> Connection::query_one(std::string_view sql, const std::vector<Value>& params) {
  auto rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::int64_t Connection::exec(std::string_view sql, const std::vector<Value>& params) {
  auto& stmt = prepared(sql, params);
  struct ResetAfter {
    SqlStatement& s;
    ~ResetAfter() { s.reset(); }
  } reset_after{stmt};
  while (stmt.step()) {
  }
  // SQLite updates this count only for INSERT, UPDATE and DELETE; after BEGIN or CREATE it is left
  // from an earlier statement.
  return sqlite3_changes64(db_.get());
}

void Connection::exec_script(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // Copied before the free, as the message belongs to SQLite's allocator.
    std::string text = message ? message : "sqlite error";
    sqlite3_free(message);
    throw DbError(sqlite3_extended_errcode(db_.get()), text);
  }
}

Transaction::Transaction(Connection& connection)
    : Transaction(connection, connection.limits().write_time) {}

Transaction::Transaction(Connection& connection,
                         std::optional<std::chrono::milliseconds> time_limit)
    : connection_(connection), outer_deadline_(connection.deadline()) {
  // Runs under the outer deadline, so waiting for the write lock does not use up the write time.
  // If it throws, the destructor does not run and nothing needs undoing.
  connection_.exec("BEGIN IMMEDIATE");
  if (time_limit) {
    const auto own = std::chrono::steady_clock::now() + *time_limit;
    // The earlier end wins: with 1 s left outside and 4 s of write time, the transaction gets 1 s.
    connection_.set_deadline(outer_deadline_ ? std::min(*outer_deadline_, own) : own);
  }
}

Transaction::~Transaction() {
  if (!done_) {
    // A rollback is never cut short: it is what lets the lock go.
    connection_.set_deadline(std::nullopt);
    try {
      connection_.exec("ROLLBACK");
    } catch (const DbError&) {
      // The transaction is already gone (SQLite rolls back on some errors by itself).
    }
  }
  connection_.set_deadline(outer_deadline_);
}

void Transaction::commit() {
  // Past its last statement, the write is finished whatever the time: COMMIT is never cut.
  connection_.set_deadline(std::nullopt);
  connection_.exec("COMMIT");
  // Set only after COMMIT succeeded; if that throws, the destructor rolls back and restores the
  // deadline.
  done_ = true;
  connection_.set_deadline(outer_deadline_);
}

Lease::Lease(Database& db, std::unique_ptr<Connection> connection)
    : db_(&db), connection_(std::move(connection)) {}

Lease::~Lease() {
  // A moved-from lease holds no connection and gives nothing back.
  if (!connection_) return;
  connection_->set_deadline(std::nullopt);
  db_->release(std::move(connection_));
}

Result<std::unique_ptr<Database>> Database::open(const std::string& path, int pool_size,
                                                 DbLimits limits) {
  std::unique_ptr<Database> db(new Database(path, limits));
  try {
    for (int i = 0; i < pool_size; ++i) {
      db->idle_.push_back(std::make_unique<Connection>(path, limits));
    }
  } catch (const DbError& e) {
    return make_error("cannot open database " + path + ": " + e.what());
  }
  return db;
}

Lease Database::acquire() {
  std::unique_lock lock(mutex_);
  // The limits are read under the mutex that set_limits takes.
  if (!available_.wait_for(lock, limits_.pool_wait, [this] { return !idle_.empty(); })) {
    throw DbError(SQLITE_BUSY, "Timed out acquiring connection from connection pool.", true);
  }
  // Takes the connection returned last, whose statement cache is the most recently used.
  auto connection = std::move(idle_.back());
  idle_.pop_back();
  connection->set_limits(limits_);
  // Starts once the connection is in hand: after 2 s of waiting, a request still has its full 8 s
  // by default.
  connection->set_deadline(std::chrono::steady_clock::now() + limits_.statement_time);
  return Lease(*this, std::move(connection));
}

void Database::set_limits(const DbLimits& limits) {
  std::lock_guard lock(mutex_);
  limits_ = limits;
}

void Database::release(std::unique_ptr<Connection> connection) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
  }
  // Notified after unlocking, so the woken thread does not run straight into a held mutex.
  available_.notify_one();
}

Status Database::migrate(std::string_view module, const std::vector<std::string>& steps) {
  auto conn = acquire();
  // Nothing waits on a migration: it takes the time it needs.
  conn->set_deadline(std::nullopt);
  try {
    conn->exec(
        "CREATE TABLE IF NOT EXISTS schema_versions (module TEXT PRIMARY KEY, version INTEGER "
        "NOT NULL)");
    const auto row = conn->query_one("SELECT version FROM schema_versions WHERE module = ?",
                                     {std::string(module)});
    // Counts the steps done, so it is also the index of the next. With version 2 and four steps,
    // steps[2] runs and records 3, then steps[3] records 4.
    std::size_t applied = row ? static_cast<std::size_t>(row->integer("version")) : 0;
    if (applied > steps.size()) {
      return make_error("database schema of " + std::string(module) +
                        " is newer than this program (version " + std::to_string(applied) + ")");
    }
    for (; applied < steps.size(); ++applied) {
      // The step and its version number commit together; a failing step leaves neither, while
      // earlier steps stay applied.
      Transaction tx(*conn, std::nullopt);
      conn->exec_script(steps[applied]);
      conn->exec(
          "INSERT INTO schema_versions(module, version) VALUES(?, ?) ON CONFLICT(module) DO "
          "UPDATE SET version = excluded.version",
          {std::string(module), static_cast<std::int64_t>(applied + 1)});
      tx.commit();
    }
  } catch (const DbError& e) {
    return make_error("migrating " + std::string(module) + ": " + e.what());
  }
  return ok_status();
}

}  // namespace keldrin::services
