/*
 * Takes usage events posted as JSON, stores each accepted one as a row of `analytics_events`, and
 * prints the stored rows as JSON lines. open() has to come first: it creates the table that the
 * later statements are prepared against, and prepare() throws when the table is missing. A request
 * passes its checks before the database lock is taken, so a refused one never waits for storage.
 * The connection is shared, so each use of it runs under MediaDb's lock.
 */
#include "analytics.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

namespace keldrin::services {
namespace {

using nlohmann::json;

HttpResponse capture_error(const HttpRequest& request, http::status status, std::string_view code,
                           std::string_view detail) {
  return json_response(
      request, status,
      json{{"type", "validation_error"}, {"code", code}, {"detail", detail}}.dump());
}

std::string utc_now_iso() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  // Adding 1000 and dropping the first digit pads the milliseconds to three places: 7 ms gives
  // 1007, then "007".
  return std::string(text) + "." + std::to_string(1000 + ms.count() % 1000).substr(1) + "Z";
}

}  // namespace

Result<std::unique_ptr<Analytics>> Analytics::open(MediaDb& db, std::string project_key) {
  auto lock = db.lock();
  auto created = db.exec(
      "CREATE TABLE IF NOT EXISTS analytics_events ("
      " id INTEGER PRIMARY KEY AUTOINCREMENT, received_at TEXT NOT NULL, event TEXT NOT NULL,"
      " distinct_id TEXT NOT NULL, properties TEXT NOT NULL)");
  if (!created.ok()) return make_error("cannot create the event table: " + created.error());
  return std::unique_ptr<Analytics>(new Analytics(db, std::move(project_key)));
}

// Checks run from the address down to the fields, and the first failure decides the answer: a
// wrong key is answered 401 even when the event name is missing as well.
HttpResponse Analytics::handle(const HttpRequest& request) {
  const std::string_view path = target_path(to_std(request.target()));
  if (path != "/capture/" && path != "/capture") {
    return capture_error(request, http::status::not_found, "not_found", "no such address");
  }
  if (request.method() != http::verb::post) {
    return capture_error(request, http::status::method_not_allowed, "method_not_allowed",
                         "events are POSTed");
  }
  // With exceptions off, a broken body parses to a discarded value, which is no object, so the
  // next test catches it too.
  const json body = json::parse(request.body(), nullptr, false);
  if (!body.is_object()) {
    return capture_error(request, http::status::bad_request, "invalid_payload",
                         "the body must be one JSON object");
  }
  // `body` is const, and operator[] on a const object needs the key to exist, so contains() has to
  // stand before each lookup.
  if (!body.contains("api_key") || !body["api_key"].is_string() || body["api_key"] != key_) {
    return json_response(request, http::status::unauthorized,
                         json{{"type", "authentication_error"},
                              {"code", "invalid_api_key"},
                              {"detail", "Project API key invalid."}}
                             .dump());
  }
  if (!body.contains("event") || !body["event"].is_string() || body["event"] == "") {
    return capture_error(request, http::status::bad_request, "invalid_payload",
                         "\"event\" must be a non-empty text");
  }
  if (!body.contains("distinct_id") ||
      !(body["distinct_id"].is_string() || body["distinct_id"].is_number())) {
    return capture_error(request, http::status::bad_request, "invalid_payload",
                         "\"distinct_id\" is missing");
  }
  // Properties are optional: absent or not an object, they are stored as {} and the event is still
  // accepted.
  const json properties = body.contains("properties") && body["properties"].is_object()
                              ? body["properties"]
                              : json::object();
  // A numeric id becomes its JSON text, so 42 and "42" are stored as the same id.
  const std::string distinct_id = body["distinct_id"].is_string()
                                      ? body["distinct_id"].get<std::string>()
                                      : body["distinct_id"].dump();
  int rc = 0;
  {
    // The statement is a temporary, finalized at the end of its expression, so it is gone before
    // the lock is released.
    auto lock = db_.lock();
    rc = db_.prepare(
                "INSERT INTO analytics_events (received_at, event, distinct_id, properties)"
                " VALUES (?, ?, ?, ?)")
             .bind(1, utc_now_iso())
             .bind(2, body["event"].get<std::string>())
             .bind(3, distinct_id)
             .bind(4, properties.dump())
             .step();
  }
  if (rc != SQLITE_DONE) {
    return capture_error(request, http::status::service_unavailable, "storage_failed",
                         "the event could not be stored");
  }
  return json_response(request, http::status::ok, R"({"status":1})");
}

void Analytics::list(std::ostream& out) {
  auto lock = db_.lock();
  auto statement = db_.prepare(
      "SELECT received_at, event, distinct_id, properties FROM analytics_events ORDER BY id");
  while (statement.step() == SQLITE_ROW) {
    // Properties are parsed again so that they nest as an object, not as a quoted string. dump()
    // escapes line breaks inside texts, which keeps each event on one line.
    out << json{{"received_at", statement.text(0)},
                {"event", statement.text(1)},
                {"distinct_id", statement.text(2)},
                {"properties", json::parse(statement.text(3), nullptr, false)}}
               .dump()
        << '\n';
  }
}

}  // namespace keldrin::services
