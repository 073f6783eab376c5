#pragma once

// Object storage of the backend: the public bucket of moment photos, uploads that never
// overwrite, public reads and the image renderer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "services/core/db.hpp"
#include "services/core/http.hpp"

namespace keldrin::services {

inline constexpr std::string_view kPhotoBucket = "moment-photos";
inline constexpr std::uint64_t kDefaultMaxObjectBytes = 50ull * 1024 * 1024;

struct StorageSettings {
  std::filesystem::path data_dir;
  std::uint64_t max_object_bytes = kDefaultMaxObjectBytes;
};

// The stored objects' table.
Status migrate_storage_schema(Database& db);

class Storage {
 public:
  // Creates the object folder when missing; the table comes from migrate_storage_schema.
  static Result<std::unique_ptr<Storage>> open(Database& db, StorageSettings settings);

  // Answers a request under "/storage/v1/", or nullopt for any other address. `user_id` is
  // the caller's verified account, if the request carried a user's token.
  std::optional<Response> handle(const Request& request, const std::optional<std::string>& user_id);

 private:
  Storage(Database& db, StorageSettings settings) : db_(db), settings_(std::move(settings)) {}

  struct ObjectRecord {
    std::filesystem::path file;
    std::string content_type;
    std::string cache_control;
  };

  Response upload(const Request& request, std::string_view bucket_and_path,
                  const std::optional<std::string>& user_id);
  Response serve(const Request& request, std::string_view bucket_and_path, bool render);
  std::optional<ObjectRecord> find(std::string_view bucket, std::string_view path);

  Database& db_;
  StorageSettings settings_;
};

}  // namespace keldrin::services
