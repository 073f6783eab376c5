#pragma once

#include "services/core/db.hpp"

namespace keldrin::services {

// The media services' tables: stored objects, videos and usage events.
Status migrate_media_schema(Database& db);

}  // namespace keldrin::services
