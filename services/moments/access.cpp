/*
 * Finds a caller's strongest role on one moment with a single query, testing for owner first, then
 * collaborator, then plain reader.
 */
#include "services/moments/access.hpp"

#include "services/moments/moments.hpp"

namespace keldrin::services {

MomentAccess moment_access(Connection& conn, const std::optional<std::string>& user_id,
                           const std::string& moment_id) {
  // Without a user the id is NULL, which equals nothing in SQL, so such a caller matches neither
  // as owner nor as collaborator.
  const Value uid = user_id ? Value(*user_id) : Value(nullptr);
  const auto row = conn.query_one(
      "SELECT t.user_id = ?1 AS owner, EXISTS (SELECT 1 FROM moment_collaborators c WHERE "
      "c.moment_id = t.id AND c.user_id = ?1 AND c.status = 'accepted') AS collaborator, " +
          moment_readable_sql("t") + " AS readable FROM moments t WHERE t.id = ?2",
      {uid, moment_id});
  if (!row) return MomentAccess::none;
  if (row->integer("owner") == 1) return MomentAccess::owner;
  if (row->integer("collaborator") == 1) return MomentAccess::collaborator;
  // A moment the caller may not read gives the same answer as one that does not exist.
  return row->integer("readable") == 1 ? MomentAccess::reader : MomentAccess::none;
}

}  // namespace keldrin::services
