/*
 * Sets up three tables under the migration name "media": stored objects keyed by bucket and path,
 * videos keyed by uid, and numbered usage events. UNIQUE still admits many NULL tickets, so videos
 * whose upload address is spent do not clash with each other.
 */
#include "services/video/media_schema.hpp"

namespace keldrin::services {

Status migrate_media_schema(Database& db) {
  return db.migrate("media", {R"sql(
CREATE TABLE storage_objects (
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
-- ticket: the one-time upload address, cleared once used.
CREATE TABLE videos (
  uid TEXT PRIMARY KEY,
  ticket TEXT UNIQUE,
  owner TEXT NOT NULL,
  status TEXT NOT NULL,
  upload_expires_at INTEGER NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE analytics_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  received_at TEXT NOT NULL,
  event TEXT NOT NULL,
  distinct_id TEXT NOT NULL,
  properties TEXT NOT NULL
);
)sql"});
}

}  // namespace keldrin::services
