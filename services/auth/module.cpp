// The auth module: its schema, the /auth/v1 routes and sign-in's two server functions.
#include "services/auth/auth.hpp"

namespace keldrin::services {

Status register_auth(ServiceContext& ctx) {
  if (auto migrated = migrate_auth_schema(*ctx.db); !migrated) return migrated;
  ctx.backend.add(http::verb::get, "/auth/v1/health",
                  [](Request&) {
                    return json_reply(http::status::ok,
                                      {{"name", "keldrin-services"}, {"description", "auth"}});
                  },
                  {.body_limit = 0, .quick = true});
  add_session_routes(ctx);
  add_code_routes(ctx);
  return ok_status();
}

}  // namespace keldrin::services
