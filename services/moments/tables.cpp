/*
 * Describes as data what the REST engine serves of this domain: each table's columns, links and
 * value checks, with access rules written as SQL conditions. In those conditions `t` is the row
 * being judged and ?1 the caller's user id, null for someone not signed in. The rule for reading a
 * moment is written once and reused for its story document. The catalog is built on first use and
 * then shared, and the change bus shapes moment rows with the same column descriptions.
 */
#include "services/core/clock.hpp"
#include "services/moments/moments.hpp"

namespace keldrin::services {

// Public moments match for everyone; the rest need a user id who owns the moment, has accepted an
// invitation or has saved it. A pending invitation gives nothing. The outer parentheses let
// callers join the text to other conditions with AND. The alias is pasted into the SQL as it is,
// so pass only a fixed name, and not `rc` or `rs`, which the subqueries use themselves.
std::string moment_readable_sql(std::string_view alias) {
  const std::string a(alias);
  return "(" + a + ".is_public = 1 OR (?1 IS NOT NULL AND (" + a + ".user_id = ?1 OR " +
         "EXISTS (SELECT 1 FROM moment_collaborators rc WHERE rc.moment_id = " + a +
         ".id AND rc.user_id = ?1 AND rc.status = 'accepted') OR " +
         "EXISTS (SELECT 1 FROM saved_moments rs WHERE rs.moment_id = " + a +
         ".id AND rs.user_id = ?1))))";
}

namespace {

using nlohmann::json;

// Tags of one moment, and the length of one: a person's own labels, a handful at most.
constexpr std::size_t kMaxTags = 100;
constexpr std::size_t kMaxTagBytes = 200;

// A list of at most `most_items` texts of at most `most_bytes` each, or what it lacks.
std::optional<std::string> text_list_fault(const json& list, std::string_view what,
                                           std::size_t most_items, std::size_t most_bytes) {
  // One message covers each way to fail; for tags it reads "tags must be a list of at most 100
  // texts of at most 200 bytes each".
  const auto rule = std::string(what) + " must be a list of at most " + std::to_string(most_items) +
                    " texts of at most " + std::to_string(most_bytes) + " bytes each";
  if (!list.is_array() || list.size() > most_items) return rule;
  for (const auto& item : list) {
    // The type test has to come first, since get_ref throws on an item that is not a string. The
    // size is in UTF-8 bytes, not characters: 50 four-byte emoji fill a 200-byte tag. Empty texts
    // and an empty list pass.
    if (!item.is_string() || item.get_ref<const std::string&>().size() > most_bytes) return rule;
  }
  return std::nullopt;
}

std::optional<std::string> tags_fault(const json& tags) {
  return text_list_fault(tags, "tags", kMaxTags, kMaxTagBytes);
}

std::optional<std::string> photo_urls_fault(const json& urls) {
  return text_list_fault(urls, "photo_urls", kMaxMediaItems, kMaxTextBytes);
}

// Never changed by an update: ids, owners, links and creation times.
constexpr std::string_view kFixedColumns[] = {"id",        "user_id",    "created_at",
                                              "moment_id", "invited_by", "phone_number"};

Catalog build_tables() {
  using T = ColumnType;
  Catalog tables;

  Table moments{"moments",
                {{"id", T::text},
                 {"user_id", T::text},
                 {"title", T::text},
                 {"body", T::text},
                 {"photo_url", T::text},
                 {"photo_urls", T::json, &photo_urls_fault},
                 {"media", T::json, &media_list_fault, kMaxMediaBytes},
                 {"tags", T::json, &tags_fault},
                 {"is_public", T::boolean},
                 {"is_archived", T::boolean},
                 {"created_at", T::timestamp},
                 {"updated_at", T::timestamp},
                 {"text_variant", T::text},
                 {"blocks", T::json}},
                {{"moments_user_id_fkey", "user_id", "profiles", "id"}},
                {}};
  // An open editor follows its moment's row.
  moments.announce_changes = true;
  moments.policies.select = moment_readable_sql("t");
  moments.policies.insert_owner_column = "user_id";
  moments.policies.update = "t.user_id = ?1";
  moments.policies.remove = "t.user_id = ?1";
  // Accepted collaborators add media; each client writes the whole media list it knows.
  moments.policies.limited_columns = {"media", "photo_url", "photo_urls", "updated_at"};
  // Only an accepted invitation counts, the same test moment_readable_sql makes, so whoever may
  // write these columns may also read the moment.
  moments.policies.limited_update =
      "EXISTS (SELECT 1 FROM moment_collaborators uc WHERE uc.moment_id = t.id AND uc.user_id "
      "= ?1 AND uc.status = 'accepted')";
  tables.push_back(std::move(moments));

  Table documents{"moment_text_documents",
                  {{"moment_id", T::text},
                   {"text", T::text},
                   {"attribution_ranges", T::json},
                   {"version", T::integer},
                   {"updated_at", T::timestamp}},
                  {{"moment_text_documents_moment_id_fkey", "moment_id", "moments", "id"}},
                  {}};
  // A document has no readers of its own: it is as readable as its moment, looked up under the
  // alias `dm` because `t` is the document here. Story writes go through update_moment_document,
  // which moves the text, the version and the moment's `body` together.
  documents.policies.select = "EXISTS (SELECT 1 FROM moments dm WHERE dm.id = t.moment_id AND " +
                              moment_readable_sql("dm") + ")";
  tables.push_back(std::move(documents));

  Table collaborators{"moment_collaborators",
                      {{"id", T::text},
                       {"moment_id", T::text},
                       {"user_id", T::text},
                       {"phone_number", T::text},
                       {"status", T::text},
                       {"is_hidden", T::boolean},
                       {"invited_by", T::text},
                       {"created_at", T::timestamp}},
                      {{"moment_collaborators_moment_id_fkey", "moment_id", "moments", "id"},
                       {"moment_collaborators_user_id_fkey", "user_id", "profiles", "id"},
                       {"moment_collaborators_invited_by_fkey", "invited_by", "profiles", "id"}},
                      {}};
  // Ownership is taken from the moment, not from `invited_by`.
  const std::string owner_of_row =
      "EXISTS (SELECT 1 FROM moments om WHERE om.id = t.moment_id AND om.user_id = ?1)";
  // An invitee sees their own row whatever its status, but not those of fellow collaborators. An
  // invitation by number whose user_id is still null matches only the moment's owner.
  collaborators.policies.select = "(?1 IS NOT NULL AND (t.user_id = ?1 OR " + owner_of_row + "))";
  // The invitee answers (status) and hides (is_hidden) their own row; nothing else changes.
  collaborators.policies.limited_columns = {"status", "is_hidden"};
  // Being the moment's owner does not satisfy this condition, so an owner cannot accept on the
  // invitee's behalf.
  collaborators.policies.limited_update = "t.user_id = ?1";
  // The same two people may delete the row: the invitee to decline or leave, the owner to withdraw
  // the invitation.
  collaborators.policies.remove = "(?1 IS NOT NULL AND (t.user_id = ?1 OR " + owner_of_row + "))";
  tables.push_back(std::move(collaborators));

  Table profiles{"profiles",
                 {{"id", T::text},
                  {"username", T::text},
                  {"last_name", T::text},
                  {"avatar_url", T::text},
                  {"created_at", T::timestamp},
                  {"updated_at", T::timestamp}},
                 {},
                 {}};
  profiles.policies.select = "?1 IS NOT NULL";
  // Each person writes their own name and picture: the phone app's sign-up ends so.
  profiles.policies.update = "t.id = ?1";
  tables.push_back(std::move(profiles));

  Table saved{
      "saved_moments",
      {{"id", T::text}, {"user_id", T::text}, {"moment_id", T::text}, {"saved_at", T::timestamp}},
      {{"saved_moments_moment_id_fkey", "moment_id", "moments", "id"},
       {"saved_moments_user_id_fkey", "user_id", "profiles", "id"}},
      {}};
  // With no one signed in ?1 is null, the comparison is not true and no row matches. A moment's
  // owner does not see who saved it.
  saved.policies.select = "t.user_id = ?1";
  tables.push_back(std::move(saved));

  Table reports{"reports",
                {{"id", T::text},
                 {"reporter_id", T::text},
                 {"moment_id", T::text},
                 {"reported_user_id", T::text},
                 {"reason", T::text},
                 {"created_at", T::timestamp}},
                {},
                {}};
  reports.policies.insert_owner_column = "reporter_id";
  tables.push_back(std::move(reports));

  // Runs after the last push_back, so a table added below this loop would get no fixed columns.
  // Each table takes just the names it has: profiles gets id and created_at, while
  // moment_collaborators gets all six, which keeps an invitee from pointing their row at another
  // moment.
  for (auto& table : tables) {
    for (const auto name : kFixedColumns) {
      if (table.column(name)) table.policies.fixed_columns.emplace_back(name);
    }
  }
  return tables;
}

}  // namespace

const Catalog& moment_tables() {
  static const Catalog tables = build_tables();
  return tables;
}

// Reads the row as it stands at the call, so the order matters: call it after an UPDATE has run
// but before a DELETE. With the row already gone, the record holds nothing but the id.
RowChange moment_row_change(Connection& conn, const std::string& moment_id,
                            const std::string& type) {
  const auto row = conn.query_one("SELECT * FROM moments WHERE id = ?", {moment_id});
  auto record = row ? row_json(*find_table(moment_tables(), "moments"), *row)
                    : nlohmann::json{{"id", moment_id}};
  // A deleted row travels as the old record with an empty new one; any other type carries the new
  // record and leaves the old one empty.
  if (type == "DELETE") return {"moments", type, nlohmann::json::object(), record, iso_now()};
  return {"moments", type, std::move(record), nlohmann::json::object(), iso_now()};
}

}  // namespace keldrin::services
