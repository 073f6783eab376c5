#include "services/modules.hpp"

#include "services/auth/auth.hpp"
#include "services/moments/moments.hpp"
#include "services/rest/rest.hpp"

namespace keldrin::services {

// Defined in the modules' own folders.
Status register_storage(ServiceContext& context);
Status register_realtime(ServiceContext& context);
Status register_video(ServiceContext& context);
Status register_analytics(ServiceContext& context);

namespace {

// The REST engine serves the moments domain's tables and procedures.
Status register_moments_rest(ServiceContext& context) {
  return register_rest(context, moment_tables(), moment_procedures());
}

}  // namespace

const std::vector<ModuleRegistration>& all_modules() {
  static const std::vector<ModuleRegistration> modules = {
      &register_auth,     &register_moments, &register_moments_rest, &register_storage,
      &register_realtime, &register_video,   &register_analytics,
  };
  return modules;
}

}  // namespace keldrin::services
