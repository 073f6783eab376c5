#include "services/core/db.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "services/core/ids.hpp"

namespace keldrin::services {
namespace {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("keldrin-db-test-" + random_hex(6));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "test.db").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(DbTest, MigratesEachStepOnceAndKeepsModulesApart) {
  const std::vector<std::string> steps = {"CREATE TABLE a (x INTEGER)",
                                          "ALTER TABLE a ADD COLUMN y TEXT"};
  {
    auto db = Database::open(path_, 2);
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_TRUE(db.value()->migrate("one", {steps[0]}).ok());
    ASSERT_TRUE(db.value()->migrate("two", {"CREATE TABLE b (z INTEGER)"}).ok());
  }
  auto db = Database::open(path_, 2);
  ASSERT_TRUE(db.value()->migrate("one", steps).ok());  // only the new step runs
  ASSERT_TRUE(db.value()->migrate("one", steps).ok());
  auto conn = db.value()->acquire();
  conn->exec("INSERT INTO a (x, y) VALUES (?, ?)", {std::int64_t{1}, std::string("k")});
  EXPECT_EQ(conn->query_one("SELECT y FROM a")->text("y"), "k");

  const auto older = db.value()->migrate("one", {steps[0]});
  EXPECT_FALSE(older.ok());
}

TEST_F(DbTest, AFailedStepLeavesNothingBehind) {
  auto db = Database::open(path_, 1);
  const auto st = db.value()->migrate("m", {"CREATE TABLE c (x INTEGER); CREATE TABLE c (y)"});
  EXPECT_FALSE(st.ok());
  auto conn = db.value()->acquire();
  EXPECT_FALSE(conn->query_one("SELECT 1 FROM sqlite_master WHERE name = 'c'"));
}

TEST_F(DbTest, TransactionsRollBackUnlessCommitted) {
  auto db = Database::open(path_, 1);
  auto conn = db.value()->acquire();
  conn->exec("CREATE TABLE t (v TEXT)");
  {
    Transaction tx(*conn);
    conn->exec("INSERT INTO t VALUES ('dropped')");
  }
  {
    Transaction tx(*conn);
    conn->exec("INSERT INTO t VALUES ('kept')");
    tx.commit();
  }
  const auto rows = conn->query("SELECT v FROM t");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].text("v"), "kept");
}

// A write still running past its time is stopped and rolled back, and the lock it held is
// free for the next writer at once; a write within its time commits as ever.
TEST_F(DbTest, AWritePastItsTimeIsStoppedAndLetsTheLockGo) {
  auto db = Database::open(path_, 2);
  auto conn = db.value()->acquire();
  conn->exec("CREATE TABLE t (v INTEGER)");
  const std::string long_write =
      "INSERT INTO t WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
      "10000000) SELECT i FROM n";
  try {
    Transaction tx(*conn, std::chrono::milliseconds(0));
    conn->exec(long_write);
    tx.commit();
    ADD_FAILURE() << "the write ran to its end";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.is_busy()) << e.what();
  }
  auto other = db.value()->acquire();
  {
    Transaction tx(*other);
    other->exec("INSERT INTO t VALUES (1)");
    tx.commit();
  }
  EXPECT_EQ(conn->query_one("SELECT COUNT(*) AS n FROM t")->integer("n"), 1);
  // The connection that was stopped writes again, with no time limit left over on it.
  conn->exec(long_write.substr(0, long_write.find("10000000")) + "1000) SELECT i FROM n");
  EXPECT_EQ(conn->query_one("SELECT COUNT(*) AS n FROM t")->integer("n"), 1001);
}

// Statements built from request input differ from one request to the next: whatever their
// number or size, the statements a connection keeps stay within a few MiB.
TEST_F(DbTest, KeepsPreparedStatementsWithinAByteBound) {
  auto db = Database::open(path_, 1);
  auto conn = db.value()->acquire();
  conn->exec("CREATE TABLE t (v TEXT)");
  const auto statement = [](std::size_t variant, std::size_t terms) {
    std::string sql = "SELECT v FROM t WHERE v NOT IN ('x'";
    for (std::size_t i = 0; i < terms; ++i) {
      sql += ", 'x" + std::to_string(variant) + "_" + std::to_string(i) + "'";
    }
    return sql + ")";
  };
  const auto kept = [&] {
    int current = 0;
    int highest = 0;
    sqlite3_db_status(conn->handle(), SQLITE_DBSTATUS_STMT_USED, &current, &highest, 0);
    return static_cast<std::size_t>(current);
  };
  constexpr std::size_t kBound = 4 * 1024 * 1024;
  struct Case {
    const char* name;
    std::size_t statements;
    std::size_t terms;
  };
  for (const Case& c : {Case{"many mid-sized", 300, 600}, Case{"a few huge", 20, 2000}}) {
    std::size_t largest = 0;
    for (std::size_t i = 0; i < c.statements; ++i) {
      conn->query(statement(i, c.terms));
      largest = std::max(largest, kept());
    }
    EXPECT_LE(largest, kBound + 512 * 1024) << c.name;
  }
}

TEST_F(DbTest, BindsEveryValueKindAndReadsItBack) {
  auto db = Database::open(path_, 1);
  auto conn = db.value()->acquire();
  conn->exec("CREATE TABLE t (a, b, c, d, e)");
  const Blob blob = {0, 1, 255};
  conn->exec("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
             {nullptr, std::int64_t{-7}, 2.5, std::string("it's \"quoted\"; --"), blob});
  const auto row = conn->query_one("SELECT * FROM t");
  EXPECT_TRUE(row->is_null("a"));
  EXPECT_EQ(row->integer("b"), -7);
  EXPECT_EQ(std::get<double>((*row)["c"]), 2.5);
  EXPECT_EQ(row->text("d"), "it's \"quoted\"; --");
  EXPECT_EQ(std::get<Blob>((*row)["e"]), blob);
  EXPECT_THROW(conn->exec("INSERT INTO nowhere VALUES (1)"), DbError);
}

// SQLite's heap is bounded for the whole process: a statement that would take more fails
// with SQLITE_NOMEM (the process does not grow), and the same statement runs once the memory
// it needs is within the bound.
TEST_F(DbTest, BoundsSqlitesHeap) {
  auto db = Database::open(path_, 1);
  auto conn = db.value()->acquire();
  const std::string large = "SELECT length(printf('%.*c', 12000000, 'x')) AS n";
  set_sqlite_heap_limit(8 * 1024 * 1024);
  try {
    conn->query(large);
    ADD_FAILURE() << "a statement took more than the heap allows";
  } catch (const DbError& e) {
    EXPECT_EQ(e.code() & 0xff, SQLITE_NOMEM) << e.what();
  }
  EXPECT_EQ(conn->query_one("SELECT 1 + 1 AS n")->integer("n"), 2);
  set_sqlite_heap_limit(kSqliteHeapLimit);
  EXPECT_EQ(conn->query_one(large)->integer("n"), 12000000);
}

// The rows one statement reads are bounded: past the bound it fails with SQLITE_TOOBIG
// instead of holding them; SQLite refuses to build a value past its own bound.
TEST_F(DbTest, BoundsTheRowsAStatementReadsAndTheValuesItBuilds) {
  DbLimits limits;
  limits.read_bytes = 1024 * 1024;
  auto db = Database::open(path_, 1, limits);
  auto conn = db.value()->acquire();
  const auto rows = [&](int n) {
    return conn->query(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
        "SELECT printf('%.*c', 1000, 'x') AS v FROM n",
        {std::int64_t{n}});
  };
  EXPECT_EQ(rows(500).size(), 500u);
  try {
    rows(2000);
    ADD_FAILURE() << "read past the bound";
  } catch (const DbError& e) {
    EXPECT_EQ(e.code(), SQLITE_TOOBIG) << e.what();
  }
  try {
    conn->query("SELECT randomblob(?1) AS v", {std::int64_t{kMaxValueBytes} + 1});
    ADD_FAILURE() << "built a value past the bound";
  } catch (const DbError& e) {
    EXPECT_EQ(e.code() & 0xff, SQLITE_TOOBIG) << e.what();
  }
}

}  // namespace
}  // namespace keldrin::services
