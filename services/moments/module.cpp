#include "services/moments/moments.hpp"

namespace keldrin::services {

Status migrate_moments_schema(Database& db) {
  // JSON columns hold JSON text; booleans are 0/1. Times are ISO 8601 text in UTC. "IF NOT
  // EXISTS": databases made before each module kept its own schema already hold these tables.
  return db.migrate("moments", {R"sql(
CREATE TABLE IF NOT EXISTS moments (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  title TEXT NOT NULL DEFAULT '',
  body TEXT,
  photo_url TEXT,
  photo_urls TEXT NOT NULL DEFAULT '[]',
  media TEXT NOT NULL DEFAULT '[]',
  tags TEXT NOT NULL DEFAULT '[]',
  is_public INTEGER NOT NULL DEFAULT 0,
  is_archived INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  text_variant TEXT NOT NULL DEFAULT 'sand',
  blocks TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS moments_user ON moments(user_id, is_archived, created_at);
CREATE TABLE IF NOT EXISTS moment_text_documents (
  moment_id TEXT PRIMARY KEY REFERENCES moments(id) ON DELETE CASCADE,
  text TEXT NOT NULL DEFAULT '',
  attribution_ranges TEXT NOT NULL DEFAULT '[]',
  version INTEGER NOT NULL DEFAULT 1,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS moment_collaborators (
  id TEXT PRIMARY KEY,
  moment_id TEXT NOT NULL REFERENCES moments(id) ON DELETE CASCADE,
  user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  phone_number TEXT,
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'accepted')),
  is_hidden INTEGER NOT NULL DEFAULT 0,
  invited_by TEXT REFERENCES users(id) ON DELETE SET NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS moment_collaborators_moment ON moment_collaborators(moment_id, created_at);
CREATE INDEX IF NOT EXISTS moment_collaborators_user ON moment_collaborators(user_id, status);
CREATE UNIQUE INDEX IF NOT EXISTS moment_collaborators_one_per_user ON moment_collaborators(moment_id, user_id)
  WHERE user_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS saved_moments (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  moment_id TEXT NOT NULL REFERENCES moments(id) ON DELETE CASCADE,
  saved_at TEXT NOT NULL,
  UNIQUE (user_id, moment_id)
);
CREATE TABLE IF NOT EXISTS reports (
  id TEXT PRIMARY KEY,
  reporter_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  moment_id TEXT,
  reported_user_id TEXT,
  reason TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS blocks (
  blocker_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  blocked_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  PRIMARY KEY (blocker_id, blocked_id)
);
CREATE TABLE IF NOT EXISTS moment_upload_budgets (
  moment_id TEXT PRIMARY KEY REFERENCES moments(id) ON DELETE CASCADE,
  used_bytes INTEGER NOT NULL DEFAULT 0
);
)sql",
                                R"sql(
CREATE TABLE IF NOT EXISTS moment_document_attempts (
  moment_id TEXT NOT NULL REFERENCES moments(id) ON DELETE CASCADE,
  attempt_id TEXT NOT NULL,
  version INTEGER NOT NULL,
  PRIMARY KEY (moment_id, attempt_id)
);
)sql",
                                // Every change of a row leaves a later `updated_at` than it
                                // found, whatever clock the writer stamped it with (or none):
                                // a write made conditional on the stamp it read cannot pass
                                // over a change in between.
                                R"sql(
CREATE TRIGGER IF NOT EXISTS moments_updated_at_advances AFTER UPDATE ON moments
WHEN NEW.updated_at IS OLD.updated_at
  OR julianday(NEW.updated_at) <= julianday(OLD.updated_at)
  OR julianday(NEW.updated_at) IS NULL
BEGIN
  UPDATE moments SET updated_at = COALESCE(
    strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds'),
    strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
  WHERE rowid = NEW.rowid;
END;
)sql",
                                // Attempts are remembered per writer (the auth session that
                                // sent them): another device's saves never push out the one
                                // attempt whose reply this device still waits for.
                                R"sql(
ALTER TABLE moment_document_attempts ADD COLUMN writer TEXT NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS moment_document_attempts_writer
  ON moment_document_attempts(moment_id, writer, version);
)sql",
                                // The stamp moves on at the top of its range too: a change that
                                // would need a stamp past what the date functions hold is
                                // refused rather than stamped earlier (with "now").
                                R"sql(
DROP TRIGGER IF EXISTS moments_updated_at_advances;
CREATE TRIGGER moments_updated_at_advances AFTER UPDATE ON moments
WHEN NEW.updated_at IS OLD.updated_at
  OR julianday(NEW.updated_at) IS NULL
  OR julianday(NEW.updated_at) <= julianday(OLD.updated_at)
BEGIN
  SELECT RAISE(ABORT, 'timestamp out of range')
  WHERE julianday(OLD.updated_at) IS NOT NULL
    AND strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds') IS NULL;
  UPDATE moments SET updated_at = COALESCE(
    strftime('%Y-%m-%dT%H:%M:%fZ', OLD.updated_at, '+0.001 seconds'),
    strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
  WHERE rowid = NEW.rowid;
END;
)sql"});
}

std::int64_t claim_phone_invites(Connection& conn, const std::string& user_id,
                                 const std::string& phone) {
  // Invitations from someone the user has blocked stay unclaimed, as do invitations to the
  // user's own moments and to moments the user already belongs to.
  return conn.exec(
      "UPDATE moment_collaborators SET user_id = ?1 WHERE phone_number = ?2 AND user_id IS NULL "
      "AND NOT EXISTS (SELECT 1 FROM moments m WHERE m.id = moment_collaborators.moment_id AND "
      "m.user_id = ?1) "
      "AND NOT EXISTS (SELECT 1 FROM moment_collaborators c WHERE c.moment_id = "
      "moment_collaborators.moment_id AND c.user_id = ?1) "
      "AND NOT EXISTS (SELECT 1 FROM blocks b WHERE b.blocker_id = ?1 AND b.blocked_id = "
      "moment_collaborators.invited_by)",
      {user_id, phone});
}

Status register_moments(ServiceContext& ctx) {
  if (auto migrated = migrate_moments_schema(*ctx.db); !migrated) return migrated;
  add_moment_functions(ctx);
  ctx.commands["seed"] = &seed_demo;
  ctx.sign_in_steps.push_back(
      [](Connection& conn, const std::string& user_id, const std::string& phone) {
        claim_phone_invites(conn, user_id, phone);
      });
  return ok_status();
}

}  // namespace keldrin::services
