#include "services/modules.hpp"

namespace keldrin::services {

// Defined in the modules' own files.
Status register_auth(ServiceContext& context);
Status register_rest(ServiceContext& context);
Status register_rpc(ServiceContext& context);
Status register_functions(ServiceContext& context);
Status register_seed(ServiceContext& context);
Status register_media(ServiceContext& context);  // services/media/module.cpp

const std::vector<ModuleRegistration>& all_modules() {
  static const std::vector<ModuleRegistration> modules = {
      &register_auth,      &register_rest, &register_rpc,
      &register_functions, &register_seed, &register_media,
  };
  return modules;
}

Status migrate_core_schema(Database& db) {
  // JSON columns hold JSON text; booleans are 0/1. Times are ISO 8601 text in UTC.
  return db.migrate("core", {R"sql(
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  phone TEXT NOT NULL UNIQUE,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  last_sign_in_at TEXT
);
CREATE TABLE auth_sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL
);
CREATE INDEX auth_sessions_user ON auth_sessions(user_id);
-- Refresh tokens are kept as SHA-256 digests only.
CREATE TABLE refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES auth_sessions(id) ON DELETE CASCADE,
  revoked_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX refresh_tokens_session ON refresh_tokens(session_id);
CREATE TABLE otp_codes (
  phone TEXT PRIMARY KEY,
  code_hash TEXT NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE otp_sends (
  phone TEXT NOT NULL,
  sent_at INTEGER NOT NULL
);
CREATE INDEX otp_sends_phone ON otp_sends(phone, sent_at);

CREATE TABLE profiles (
  id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  username TEXT,
  last_name TEXT,
  avatar_url TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE moments (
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
CREATE INDEX moments_user ON moments(user_id, is_archived, created_at);
CREATE TABLE moment_text_documents (
  moment_id TEXT PRIMARY KEY REFERENCES moments(id) ON DELETE CASCADE,
  text TEXT NOT NULL DEFAULT '',
  attribution_ranges TEXT NOT NULL DEFAULT '[]',
  version INTEGER NOT NULL DEFAULT 1,
  updated_at TEXT NOT NULL
);
CREATE TABLE moment_collaborators (
  id TEXT PRIMARY KEY,
  moment_id TEXT NOT NULL REFERENCES moments(id) ON DELETE CASCADE,
  user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  phone_number TEXT,
  status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'accepted')),
  is_hidden INTEGER NOT NULL DEFAULT 0,
  invited_by TEXT REFERENCES users(id) ON DELETE SET NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX moment_collaborators_moment ON moment_collaborators(moment_id, created_at);
CREATE INDEX moment_collaborators_user ON moment_collaborators(user_id, status);
CREATE UNIQUE INDEX moment_collaborators_one_per_user ON moment_collaborators(moment_id, user_id)
  WHERE user_id IS NOT NULL;
CREATE TABLE saved_moments (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  moment_id TEXT NOT NULL REFERENCES moments(id) ON DELETE CASCADE,
  saved_at TEXT NOT NULL,
  UNIQUE (user_id, moment_id)
);
CREATE TABLE reports (
  id TEXT PRIMARY KEY,
  reporter_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  moment_id TEXT,
  reported_user_id TEXT,
  reason TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE blocks (
  blocker_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  blocked_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  PRIMARY KEY (blocker_id, blocked_id)
);
CREATE TABLE moment_upload_budgets (
  moment_id TEXT PRIMARY KEY REFERENCES moments(id) ON DELETE CASCADE,
  used_bytes INTEGER NOT NULL DEFAULT 0
);
)sql"});
}

}  // namespace keldrin::services
