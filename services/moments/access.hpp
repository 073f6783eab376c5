// Who may do what with a moment, for the routes that are not plain table reads (remote
// procedures, server functions, storage, realtime and the video service).
#pragma once

#include <optional>
#include <string>

#include "services/core/db.hpp"

namespace keldrin::services {

enum class MomentAccess {
  none,          // no such moment, or the caller may not see it
  reader,        // public, saved, ... : may read
  collaborator,  // accepted collaborator: may read and add media
  owner,
};

MomentAccess moment_access(Connection& conn, const std::optional<std::string>& user_id,
                           const std::string& moment_id);

inline bool may_read(MomentAccess a) {
  return a != MomentAccess::none;
}
inline bool may_add_media(MomentAccess a) {
  return a == MomentAccess::collaborator || a == MomentAccess::owner;
}

}  // namespace keldrin::services
