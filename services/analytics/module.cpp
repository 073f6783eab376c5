// Usage capture on the analytics port, and the `events` command that lists what it stored.
#include <iostream>

#include "services/analytics/analytics.hpp"
#include "services/core/context.hpp"

namespace keldrin::services {

Status migrate_analytics_schema(Database& db) {
  // "IF NOT EXISTS": databases made before each module kept its own schema already hold it.
  return db.migrate("analytics", {R"sql(
CREATE TABLE IF NOT EXISTS analytics_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  received_at TEXT NOT NULL,
  event TEXT NOT NULL,
  distinct_id TEXT NOT NULL,
  properties TEXT NOT NULL
);
)sql"});
}

Status register_analytics(ServiceContext& ctx) {
  if (auto migrated = migrate_analytics_schema(*ctx.db); !migrated) return migrated;
  auto analytics_opened = Analytics::open(*ctx.db, ctx.settings.analytics_key);
  if (!analytics_opened) return make_error(analytics_opened.error());
  std::shared_ptr<Analytics> analytics = std::move(analytics_opened).value();
  // The project key travels in the body, as the hosted service takes it; a capture is a few
  // hundred bytes.
  ctx.analytics.add(http::verb::unknown, "/*",
                    [analytics](Request& request) { return analytics->handle(request); },
                    {.body_limit = 64 * 1024});
  ctx.commands["events"] = [analytics](ServiceContext&, const std::vector<std::string>&) {
    analytics->list(std::cout);
    return 0;
  };
  return ok_status();
}

}  // namespace keldrin::services
