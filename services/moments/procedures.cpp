// The remote procedures under /rest/v1/rpc/<name>.
#include <algorithm>
#include <optional>

#include "services/auth/auth.hpp"
#include "services/core/clock.hpp"
#include "services/core/code_points.hpp"
#include "services/core/ids.hpp"
#include "services/core/json_read.hpp"
#include "services/core/json_text.hpp"
#include "services/moments/access.hpp"
#include "services/moments/moments.hpp"
#include "services/rest/rest.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;

// A card shows at most 20 lines of 9 px text and far fewer characters than this.
constexpr std::size_t kCardBodyLines = 20;
constexpr std::int64_t kCardBodyCodePoints = 1200;

// How many of its latest saves of a story each writer (an auth session: a device signed in)
// is remembered for: a client whose reply was lost learns from them that its save was stored,
// however many saves other devices made since. A client sends one save at a time and sends an
// unanswered one again before any other, so its own saves push out only answered attempts.
constexpr std::int64_t kRememberedAttempts = 1000;
constexpr std::size_t kMaxAttemptIdBytes = 64;
// One media item: an address or two, a BlurHash, times and sizes.
constexpr std::size_t kMaxMediaItemBytes = 16 * 1024;

constexpr std::int64_t kMaxSizeDelta = std::int64_t{1} << 50;
constexpr std::int64_t kMaxUsedBytes = std::int64_t{1} << 53;

[[noreturn]] void raise(std::string message, http::status status = http::status::bad_request,
                        std::string code = "P0001") {
  throw RestFailure{status, std::move(code), std::move(message)};
}

const json& param(const json& args, const char* name, json::value_t type) {
  const auto it = args.find(name);
  const bool number_ok =
      type == json::value_t::number_integer && it != args.end() && it->is_number_integer();
  if (it == args.end() || (it->type() != type && !number_ok)) {
    raise(std::string("invalid or missing parameter ") + name, http::status::bad_request, "22023");
  }
  return *it;
}

std::string text_param(const json& args, const char* name) {
  return param(args, name, json::value_t::string).get<std::string>();
}

// A whole number past the 64-bit range is refused, not wrapped into another value.
std::int64_t int_param(const json& args, const char* name) {
  const auto value = read_json_field<std::int64_t>(args, name);
  if (!value) {
    raise(std::string("invalid or missing parameter ") + name, http::status::bad_request, "22023");
  }
  return value.value();
}

void require_signed_in(const Caller& caller) {
  if (!caller.signed_in()) raise("permission denied", http::status::unauthorized, "42501");
}

// A JSON column as stored; null for text that is not bounded JSON (never written by this
// program, but a data folder may come from an older one).
json stored_json(const std::string& text) {
  auto parsed = parse_json(text);
  return parsed ? std::move(parsed).value() : json(nullptr);
}

json moment_document_record(const Row& row) {
  return {{"moment_id", row.text("moment_id")},
          {"text", row.text("text")},
          {"attribution_ranges", stored_json(row.text("attribution_ranges"))},
          {"version", row.integer("version")},
          {"updated_at", row.text("updated_at")}};
}

Response update_moment_document(ProcedureCall& c) {
  require_signed_in(c.caller);
  const auto moment_id = text_param(c.args, "p_moment_id");
  const auto text = text_param(c.args, "p_new_text");
  const auto& ranges = param(c.args, "p_new_ranges", json::value_t::array);
  const auto base_version = int_param(c.args, "p_base_version");
  // Optional: the client's id of this attempt, sent again unchanged when a reply was lost.
  std::optional<std::string> attempt_id;
  if (c.args.contains("p_attempt_id") && !c.args["p_attempt_id"].is_null()) {
    attempt_id = text_param(c.args, "p_attempt_id");
    if (attempt_id->empty() || attempt_id->size() > kMaxAttemptIdBytes) {
      raise("invalid parameter p_attempt_id", http::status::bad_request, "22023");
    }
  }
  if (text.size() > kMaxStoryBytes || json_bytes(ranges) > kMaxRangesBytes) {
    raise("story_too_long: a story holds at most " + std::to_string(kMaxStoryBytes) +
              " bytes of text and " + std::to_string(kMaxRangesBytes) + " of author ranges",
          http::status::bad_request, "22001");
  }
  const auto length = code_points(text);
  for (const auto& r : ranges) {
    if (!r.is_object() || !r.contains("start") || !r.contains("end") ||
        !r["start"].is_number_integer() || !r["end"].is_number_integer() ||
        r["start"].get<std::int64_t>() < 0 || r["start"] > r["end"] || r["end"] > length) {
      raise("invalid_ranges: every range needs whole-number start <= end within the text",
            http::status::bad_request, "22023");
    }
  }
  // A long story's ranges are megabytes of JSON: written out before the write lock is taken.
  const auto ranges_text = ranges.dump();
  Transaction tx(c.conn);
  if (moment_access(c.conn, c.caller.user_id, moment_id) != MomentAccess::owner) {
    raise("not_owner: only the moment's owner edits its story", http::status::forbidden, "42501");
  }
  const auto current =
      c.conn.query_one("SELECT * FROM moment_text_documents WHERE moment_id = ?", {moment_id});
  const std::int64_t version = current ? current->integer("version") : 1;
  if (base_version != version) {
    json conflict = {{"ok", false},
                     {"code", "version_conflict"},
                     {"text", current ? current->text("text") : ""},
                     {"attribution_ranges",
                      current ? stored_json(current->text("attribution_ranges")) : json::array()},
                     {"version", version}};
    // This very attempt was stored before (its reply was lost): say which version it made.
    if (attempt_id) {
      if (const auto made = c.conn.query_one(
              "SELECT version FROM moment_document_attempts WHERE moment_id = ? AND attempt_id = ?",
              {moment_id, *attempt_id})) {
        conflict["attempt_version"] = made->integer("version");
      }
    }
    return json_reply(http::status::ok, conflict);
  }
  const auto now = iso_now();
  c.conn.exec(
      "INSERT INTO moment_text_documents(moment_id, text, attribution_ranges, version, "
      "updated_at) VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(moment_id) DO UPDATE SET text = "
      "excluded.text, attribution_ranges = excluded.attribution_ranges, version = "
      "excluded.version, updated_at = excluded.updated_at",
      {moment_id, text, ranges_text, version + 1, now});
  if (attempt_id) {
    c.conn.exec(
        "INSERT OR REPLACE INTO moment_document_attempts(moment_id, attempt_id, version, writer) "
        "VALUES(?, ?, ?, ?)",
        {moment_id, *attempt_id, version + 1, c.caller.session_id});
    c.conn.exec(
        "DELETE FROM moment_document_attempts WHERE moment_id = ?1 AND writer = ?2 AND version <= "
        "(SELECT version FROM moment_document_attempts WHERE moment_id = ?1 AND writer = ?2 "
        "ORDER BY version DESC LIMIT 1 OFFSET ?3)",
        {moment_id, c.caller.session_id, kRememberedAttempts});
  }
  // Lists read the story's start from the moment itself; it changes with the document or not
  // at all.
  c.conn.exec("UPDATE moments SET body = ? WHERE id = ?", {story_card_body(text), moment_id});
  tx.commit();
  const json stored = {{"moment_id", moment_id},
                       {"text", text},
                       {"attribution_ranges", ranges},
                       {"version", version + 1},
                       {"updated_at", now}};
  c.ctx.changes.publish(RowChange{"moment_text_documents", current ? "UPDATE" : "INSERT", stored,
                                  current ? moment_document_record(*current) : json::object(),
                                  now});
  return json_reply(http::status::ok,
                    {{"ok", true}, {"version", version + 1}, {"attribution_ranges", ranges}});
}

Response invite_collaborator(ProcedureCall& c) {
  require_signed_in(c.caller);
  const auto moment_id = text_param(c.args, "p_moment_id");
  const auto phone = text_param(c.args, "p_phone");
  Transaction tx(c.conn);
  if (moment_access(c.conn, c.caller.user_id, moment_id) != MomentAccess::owner) {
    raise("not_owner: only the moment's owner invites people");
  }
  if (!is_valid_phone(phone)) raise("invalid_phone: " + phone + " is not a phone number");
  const auto me = c.conn.query_one("SELECT phone FROM users WHERE id = ?", {c.caller.user_id});
  if (me && me->text("phone") == phone) raise("cannot_invite_self: that is your own number");

  const auto invitee = c.conn.query_one("SELECT id FROM users WHERE phone = ?", {phone});
  const Value invitee_id = invitee ? Value(invitee->text("id")) : Value(nullptr);
  // Someone who blocked the inviter is not invited, and the inviter is not told.
  if (invitee && c.conn.query_one("SELECT 1 FROM blocks WHERE blocker_id = ? AND blocked_id = ?",
                                  {invitee->text("id"), c.caller.user_id})) {
    tx.commit();
    return json_reply(http::status::ok, {{"ok", true}});
  }
  const auto existing = c.conn.query_one(
      "SELECT id FROM moment_collaborators WHERE moment_id = ?1 AND (phone_number = ?2 OR "
      "(?3 IS NOT NULL AND user_id = ?3))",
      {moment_id, phone, invitee_id});
  std::string id;
  if (existing) {
    id = existing->text("id");
  } else {
    id = new_uuid();
    c.conn.exec(
        "INSERT INTO moment_collaborators(id, moment_id, user_id, phone_number, status, "
        "is_hidden, invited_by, created_at) VALUES(?, ?, ?, ?, 'pending', 0, ?, ?)",
        {id, moment_id, invitee_id, phone, c.caller.user_id, iso_now()});
  }
  tx.commit();
  return json_reply(http::status::ok, {{"ok", true}, {"id", id}});
}

Response get_my_invite_previews(ProcedureCall& c) {
  require_signed_in(c.caller);
  const auto rows = c.conn.query(
      "SELECT m.id, m.user_id, m.title, m.is_public, m.created_at, m.text_variant FROM "
      "moment_collaborators c JOIN moments m ON m.id = c.moment_id WHERE c.user_id = ? AND "
      "c.status = 'pending' ORDER BY c.created_at DESC",
      {c.caller.user_id});
  json out = json::array();
  for (const auto& r : rows) {
    out.push_back({{"id", r.text("id")},
                   {"user_id", r.text("user_id")},
                   {"title", r.text("title")},
                   {"is_public", r.integer("is_public") != 0},
                   {"created_at", r.text("created_at")},
                   {"text_variant", r.text("text_variant")}});
  }
  return json_reply(http::status::ok, out);
}

void require_media_access(ProcedureCall& c, const std::string& moment_id) {
  if (!may_add_media(moment_access(c.conn, c.caller.user_id, moment_id))) {
    raise("not_allowed: only the owner and accepted collaborators add media",
          http::status::forbidden, "42501");
  }
}

Response append_moment_media_item(ProcedureCall& c) {
  require_signed_in(c.caller);
  const auto moment_id = text_param(c.args, "p_moment_id");
  const auto& item = param(c.args, "p_item", json::value_t::object);
  if (const auto fault = media_item_fault(item)) {
    raise("invalid_item: " + *fault, http::status::bad_request, "22023");
  }
  if (json_bytes(item) > kMaxMediaItemBytes) {
    raise(
        "invalid_item: a media item takes at most " + std::to_string(kMaxMediaItemBytes) + " bytes",
        http::status::bad_request, "22001");
  }
  const auto type = media_type(item);
  Transaction tx(c.conn);
  require_media_access(c, moment_id);
  const auto row = c.conn.query_one("SELECT media FROM moments WHERE id = ?", {moment_id});
  auto media = stored_json(row->text("media"));
  if (!media.is_array()) media = json::array();
  // A repeated append (a retry) replaces the item instead of listing it twice.
  const auto key = media_key(item);
  const auto same = std::find_if(media.begin(), media.end(), [&](const json& m) {
    return media_type(m) == type && media_key(m) == key;
  });
  if (same != media.end()) {
    *same = item;
  } else {
    media.push_back(item);
  }
  if (media.size() > kMaxMediaItems || json_bytes(media) > kMaxMediaBytes) {
    raise("media_full: a moment holds at most " + std::to_string(kMaxMediaItems) + " media items",
          http::status::bad_request, "22001");
  }
  c.conn.exec("UPDATE moments SET media = ?, updated_at = ? WHERE id = ?",
              {media.dump(), iso_now(), moment_id});
  const auto change = moment_row_change(c.conn, moment_id, "UPDATE");
  tx.commit();
  c.ctx.changes.publish(change);
  return json_reply(http::status::ok, media);
}

// What a moment's JSON list column holds is empty: an empty list (or nothing readable).
bool empty_list(const std::string& stored) {
  const auto list = stored_json(stored);
  return !list.is_array() || list.empty();
}

// An owner's moment with nothing in it is deleted, judged here in one transaction on what the
// moment holds now: an editor closing on another device's title, photo or story, or on an
// upload under way there (its bytes charged before the item is appended), leaves it be.
Response discard_empty_moment(ProcedureCall& c) {
  require_signed_in(c.caller);
  const auto moment_id = text_param(c.args, "p_moment_id");
  Transaction tx(c.conn);
  const auto access = moment_access(c.conn, c.caller.user_id, moment_id);
  if (access == MomentAccess::none)
    raise("not_found: no such moment", http::status::not_found, "P0002");
  if (access != MomentAccess::owner) {
    raise("not_owner: only the moment's owner discards it", http::status::forbidden, "42501");
  }
  const auto row = c.conn.query_one(
      "SELECT m.title, m.media, m.photo_urls, m.photo_url, d.text AS story, "
      "COALESCE(b.used_bytes, 0) AS used FROM moments m "
      "LEFT JOIN moment_text_documents d ON d.moment_id = m.id "
      "LEFT JOIN moment_upload_budgets b ON b.moment_id = m.id WHERE m.id = ?",
      {moment_id});
  const bool empty = is_blank(row->text("title")) && empty_list(row->text("media")) &&
                     empty_list(row->text("photo_urls")) && row->text("photo_url").empty() &&
                     is_blank(row->text("story")) && row->integer("used") == 0;
  if (!empty) return json_reply(http::status::ok, {{"deleted", false}});
  const auto change = moment_row_change(c.conn, moment_id, "DELETE");
  c.conn.exec("DELETE FROM moments WHERE id = ?", {moment_id});
  tx.commit();
  c.ctx.changes.publish(change);
  return json_reply(http::status::ok, {{"deleted", true}});
}

Response get_moment_upload_budget(ProcedureCall& c) {
  require_signed_in(c.caller);
  const auto moment_id = text_param(c.args, "p_moment_id");
  require_media_access(c, moment_id);
  const auto row = c.conn.query_one(
      "SELECT used_bytes FROM moment_upload_budgets WHERE moment_id = ?", {moment_id});
  return json_reply(http::status::ok, {{"current_bytes", row ? row->integer("used_bytes") : 0},
                                       {"max_bytes", c.ctx.settings.upload_cap_bytes}});
}

Response adjust_moment_size(ProcedureCall& c) {
  require_signed_in(c.caller);
  const auto moment_id = text_param(c.args, "p_moment_id");
  const auto delta = int_param(c.args, "p_delta");
  // No one file comes near a pebibyte; the bounds keep the sum a whole number (past 2^63 SQLite
  // would carry on in floating point).
  if (delta > kMaxSizeDelta || delta < -kMaxSizeDelta) {
    raise("invalid p_delta: more than a pebibyte at once", http::status::bad_request, "22023");
  }
  Transaction tx(c.conn);
  require_media_access(c, moment_id);
  c.conn.exec(
      "INSERT INTO moment_upload_budgets(moment_id, used_bytes) VALUES(?1, max(0, ?2)) "
      "ON CONFLICT(moment_id) DO UPDATE SET used_bytes = min(max(0, used_bytes + ?2), ?3)",
      {moment_id, delta, kMaxUsedBytes});
  const auto used = c.conn.query_one(
      "SELECT used_bytes FROM moment_upload_budgets WHERE moment_id = ?", {moment_id});
  tx.commit();
  return json_reply(http::status::ok, used->integer("used_bytes"));
}

Response block_user(ProcedureCall& c) {
  require_signed_in(c.caller);
  const auto blocked = text_param(c.args, "p_blocked_id");
  if (blocked == c.caller.user_id) raise("cannot_block_self: you cannot block yourself");
  Transaction tx(c.conn);
  const auto target = c.conn.query_one("SELECT phone FROM users WHERE id = ?", {blocked});
  if (!target) raise("user_not_found: no such user", http::status::not_found, "P0002");
  c.conn.exec(
      "INSERT INTO blocks(blocker_id, blocked_id, created_at) VALUES(?, ?, ?) ON CONFLICT DO "
      "NOTHING",
      {c.caller.user_id, blocked, iso_now()});
  // Each leaves the other's shared moments, invitations by number included.
  const auto me = c.conn.query_one("SELECT phone FROM users WHERE id = ?", {c.caller.user_id});
  c.conn.exec(
      "DELETE FROM moment_collaborators WHERE "
      "(moment_id IN (SELECT id FROM moments WHERE user_id = ?1) AND (user_id = ?2 OR "
      "(user_id IS NULL AND phone_number = ?4))) OR "
      "(moment_id IN (SELECT id FROM moments WHERE user_id = ?2) AND (user_id = ?1 OR "
      "(user_id IS NULL AND phone_number = ?3)))",
      {c.caller.user_id, blocked, me ? me->text("phone") : "", target->text("phone")});
  tx.commit();
  return empty_reply(http::status::no_content);
}

}  // namespace

std::string story_card_body(std::string_view story) {
  std::size_t lines = 1;
  std::int64_t count = 0;
  for (std::size_t at = 0; at < story.size(); ++at) {
    const auto byte = static_cast<unsigned char>(story[at]);
    // A lead byte (not a continuation byte) starts the next code point.
    if ((byte & 0xC0U) != 0x80U) {
      if (count == kCardBodyCodePoints) return std::string(story.substr(0, at));
      ++count;
    }
    if (byte == '\n' && ++lines > kCardBodyLines) return std::string(story.substr(0, at));
  }
  return std::string(story);
}

const Procedures& moment_procedures() {
  static const Procedures table = {
      {"update_moment_document", {&update_moment_document, kStorySaveBodyBytes}},
      {"invite_collaborator", {&invite_collaborator}},
      {"get_my_invite_previews", {&get_my_invite_previews}},
      {"append_moment_media_item", {&append_moment_media_item}},
      {"discard_empty_moment", {&discard_empty_moment}},
      {"get_moment_upload_budget", {&get_moment_upload_budget}},
      {"adjust_moment_size", {&adjust_moment_size}},
      {"block_user", {&block_user}},
  };
  return table;
}

}  // namespace keldrin::services
