// The modules of keldrin-services. Each creates its own tables (Database::migrate under its own
// name) and adds its routes on the routers and any sub-commands, in one function.
#pragma once

#include "services/core/context.hpp"

namespace keldrin::services {

using ModuleRegistration = Status (*)(ServiceContext&);

// In registration order.
const std::vector<ModuleRegistration>& all_modules();

}  // namespace keldrin::services
