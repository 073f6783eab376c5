#include "services/core/db.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace keldrin::services
