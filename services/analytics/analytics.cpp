/*
 * Stores usage events posted over HTTP as rows of analytics_events and prints them back as JSON
 * lines. handle runs its checks in a fixed order (path, method, body shape, key, fields), the
 * first failure picks the reply, and nothing is written until all have passed. list reads the same
 * table. Neither creates it, so the schema migration has to run first.
 */
#include "services/analytics/analytics.hpp"

#include <nlohmann/json.hpp>

#include "services/core/clock.hpp"
#include "services/core/json_text.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;

Response capture_error(http::status status, std::string_view code, std::string_view detail) {
  return json_reply(status, {{"type", "validation_error"}, {"code", code}, {"detail", detail}});
}

}  // namespace

// The constructor is private, so std::make_unique could not reach it; hence the bare new. The
// object keeps a reference to db, which must outlive it.
Result<std::unique_ptr<Analytics>> Analytics::open(Database& db, std::string project_key) {
  return std::unique_ptr<Analytics>(new Analytics(db, std::move(project_key)));
}

Response Analytics::handle(const Request& request) {
  const std::string_view path = request.target_path();
  if (path != "/capture/" && path != "/capture") {
    return capture_error(http::status::not_found, "not_found", "no such address");
  }
  if (request.raw.method() != http::verb::post) {
    return capture_error(http::status::method_not_allowed, "method_not_allowed",
                         "events are POSTed");
  }
  const auto parsed = parse_json(request.body());
  if (!parsed || !parsed.value().is_object()) {
    return capture_error(http::status::bad_request, "invalid_payload",
                         "the body must be one JSON object");
  }
  const json& body = parsed.value();
  // Checked before the event's own fields, so a body with a wrong key and no "event" gets the 401,
  // not a 400.
  if (!body.contains("api_key") || !body["api_key"].is_string() || body["api_key"] != key_) {
    return json_reply(http::status::unauthorized, {{"type", "authentication_error"},
                                                   {"code", "invalid_api_key"},
                                                   {"detail", "Project API key invalid."}});
  }
  if (!body.contains("event") || !body["event"].is_string() || body["event"] == "") {
    return capture_error(http::status::bad_request, "invalid_payload",
                         "\"event\" must be a non-empty text");
  }
  if (!body.contains("distinct_id") ||
      !(body["distinct_id"].is_string() || body["distinct_id"].is_number())) {
    return capture_error(http::status::bad_request, "invalid_payload",
                         "\"distinct_id\" is missing");
  }
  // Absent or non-object properties become {} instead of a refusal, which also satisfies the NOT
  // NULL column.
  const json properties = body.contains("properties") && body["properties"].is_object()
                              ? body["properties"]
                              : json::object();
  // A numeric id is stored as its JSON text, so 42 and "42" end up as the same distinct_id.
  const std::string distinct_id = body["distinct_id"].is_string()
                                      ? body["distinct_id"].get<std::string>()
                                      : body["distinct_id"].dump();
  try {
    db_.acquire()->exec(
        "INSERT INTO analytics_events (received_at, event, distinct_id, properties)"
        " VALUES (?, ?, ?, ?)",
        {iso_now(), body["event"].get<std::string>(), distinct_id, properties.dump()});
  } catch (const DbError&) {
    return capture_error(http::status::service_unavailable, "storage_failed",
                         "the event could not be stored");
  }
  return json_reply(http::status::ok, {{"status", 1}});
}

void Analytics::list(std::ostream& out) {
  const auto rows = db_.acquire()->query(
      "SELECT received_at, event, distinct_id, properties FROM analytics_events ORDER BY id");
  for (const auto& row : rows) {
    // Stored text that no longer parses is listed as null, so one bad row neither vanishes nor
    // stops the listing.
    auto properties = parse_json(row.text("properties"));
    out << json{{"received_at", row.text("received_at")},
                {"event", row.text("event")},
                {"distinct_id", row.text("distinct_id")},
                {"properties", properties ? std::move(properties).value() : json(nullptr)}}
               .dump()
        << '\n';
  }
}

}  // namespace keldrin::services
