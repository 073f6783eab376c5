#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "services/core/ids.hpp"
#include "support/test_db.hpp"

namespace keldrin::services::testing {

// A fresh data folder holding a test database for each test, removed after it. The service
// under test, a member of the derived fixture, is gone before the database closes.
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("services-test-" + random_hex(8));
    std::filesystem::create_directories(dir_);
    db_ = open_test_db(dir_);
  }
  ~DataDirTest() override {
    db_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir_;
  std::unique_ptr<Database> db_;
};

}  // namespace keldrin::services::testing
