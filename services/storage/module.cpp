// Object storage on the backend port: /storage/v1/.
#include "services/auth/caller.hpp"
#include "services/core/context.hpp"
#include "services/storage/storage.hpp"

namespace keldrin::services {
namespace {

// As the storage module answers an upload without a user.
Response refuse_upload() {
  return json_reply(http::status::bad_request, {{"statusCode", "403"},
                                                {"error", "Unauthorized"},
                                                {"message", "uploads need a signed-in user"}});
}

}  // namespace

Status migrate_storage_schema(Database& db) {
  // "IF NOT EXISTS": databases made before each module kept its own schema already hold it.
  return db.migrate("storage", {R"sql(
CREATE TABLE IF NOT EXISTS storage_objects (
  bucket TEXT NOT NULL,
  path TEXT NOT NULL,
  id TEXT NOT NULL,
  file TEXT NOT NULL,
  content_type TEXT NOT NULL,
  cache_control TEXT NOT NULL,
  size INTEGER NOT NULL,
  owner TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (bucket, path)
);
)sql"});
}

Status register_storage(ServiceContext& ctx) {
  if (auto migrated = migrate_storage_schema(*ctx.db); !migrated) return migrated;
  const auto& data_dir = ctx.options.data_dir;
  auto storage_opened = Storage::open(*ctx.db, {data_dir, kDefaultMaxObjectBytes});
  if (!storage_opened) return make_error(storage_opened.error());
  std::shared_ptr<Storage> storage = std::move(storage_opened).value();
  const auto handler = [&ctx, storage](Request& request) {
    const auto user = signed_in_user(request, ctx);
    auto response = storage->handle(request, user);
    return response ? std::move(*response)
                    : json_reply(http::status::not_found, {{"message", "not found"}});
  };
  // Uploads: a signed-in user's object (raw, or in a form a few hundred bytes larger).
  ctx.backend.add(http::verb::post, "/storage/v1/object/*", handler,
                  {.admit = admit_signed_in(ctx, &refuse_upload),
                   .body_limit = kDefaultMaxObjectBytes + 64 * 1024,
                   .json = false});
  // Public reads and renders, which pages load as images with no key.
  ctx.backend.add(http::verb::unknown, "/storage/v1/*", handler, {.body_limit = 0, .json = false});
  return ok_status();
}

}  // namespace keldrin::services
