#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "services/analytics/analytics.hpp"
#include "services/core/http.hpp"
#include "services/core/ids.hpp"
#include "services/storage/storage.hpp"
#include "services/video/video.hpp"

namespace keldrin::services::testing {

// A fresh database with the tables of storage, video and analytics, in `dir`.
inline std::unique_ptr<Database> open_test_db(const std::filesystem::path& dir) {
  auto db = Database::open((dir / "test.db").string(), 2);
  if (!db) throw std::runtime_error(db.error());
  for (auto migrate : {&migrate_storage_schema, &migrate_video_schema, &migrate_analytics_schema}) {
    if (auto migrated = migrate(*db.value()); !migrated) throw std::runtime_error(migrated.error());
  }
  return std::move(db).value();
}

// A request as it arrives from the network, with its length filled in.
inline HttpRequest raw_request(http::verb method, const std::string& target, std::string body = {},
                               const std::string& content_type = {}) {
  HttpRequest request{method, target, 11};
  if (!content_type.empty()) request.set(http::field::content_type, content_type);
  request.body() = std::move(body);
  request.prepare_payload();
  return request;
}

}  // namespace keldrin::services::testing
