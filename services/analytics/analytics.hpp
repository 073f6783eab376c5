#pragma once

// The usage-event stand-in: POST /capture/ stores one event; the events can be listed.

#include <ostream>
#include <string>

#include "services/core/db.hpp"
#include "services/core/http.hpp"

namespace keldrin::services {

// The events' table.
Status migrate_analytics_schema(Database& db);

class Analytics {
 public:
  static Result<std::unique_ptr<Analytics>> open(Database& db, std::string project_key);

  // Answers a request on the analytics port.
  Response handle(const Request& request);

  // One JSON object per line, oldest first: received_at, event, distinct_id, properties.
  void list(std::ostream& out);

 private:
  Analytics(Database& db, std::string project_key) : db_(db), key_(std::move(project_key)) {}
  Database& db_;
  std::string key_;
};

}  // namespace keldrin::services
