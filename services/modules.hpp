// The modules of keldrin-services. Each registers its schema steps (Database::migrate with its
// own module name), its routes on the routers and any sub-commands, in one function.
#pragma once

#include "services/core/context.hpp"

namespace keldrin::services {

using ModuleRegistration = Status (*)(ServiceContext&);

// In registration order; the core schema (accounts and sessions) is migrated before any module.
const std::vector<ModuleRegistration>& all_modules();

Status migrate_core_schema(Database& db);

}  // namespace keldrin::services
