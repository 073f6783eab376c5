#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "services/core/db.hpp"
#include "services/video/media_schema.hpp"

namespace keldrin::services::testing {

// A fresh database with the media tables, in `dir`.
inline std::unique_ptr<Database> open_test_db(const std::filesystem::path& dir) {
  auto db = Database::open((dir / "test.db").string(), 2);
  if (!db) throw std::runtime_error(db.error());
  if (auto migrated = migrate_media_schema(*db.value()); !migrated) {
    throw std::runtime_error(migrated.error());
  }
  return std::move(db).value();
}

}  // namespace keldrin::services::testing
