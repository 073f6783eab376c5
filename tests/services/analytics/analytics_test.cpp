/*
 * Runs the analytics handler on a database in a temporary directory: one good event is posted,
 * then a series of bad requests, and the stored events are listed last. Requests go straight to
 * handle(), with no server in between. The order matters, because the listing has to show the good
 * event alone after all the refusals.
 */
#include "services/analytics/analytics.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "services/core/ids.hpp"
#include "support/test_db.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(Analytics, StoresCapturedEventsAndRefusesBadOnes) {
  const auto dir = fs::temp_directory_path() / ("analytics-test-" + random_hex(8));
  fs::create_directories(dir);
  {
    // The inner block destroys analytics, then the database it was opened on, before remove_all
    // deletes the directory.
    auto db = testing::open_test_db(dir);
    auto analytics = Analytics::open(*db, "phc_key");
    ASSERT_TRUE(analytics.ok());
    const auto post = [&](const std::string& body, const std::string& target = "/capture/") {
      const auto request = testing::raw_request(http::verb::post, target, body, "application/json");
      return analytics.value()->handle(Request::parse(request));
    };

    const json good = {{"api_key", "phc_key"},
                       {"event", "mac_app_opened"},
                       {"distinct_id", "user-1"},
                       {"properties", {{"platform", "mac"}, {"app_version", "0.1.7"}}}};
    EXPECT_EQ(post(good.dump()).result(), http::status::ok);

    struct Case {
      std::string body;
      http::status status;
    };
    // Each variant spoils one field of the request accepted above, so its refusal comes from that
    // field.
    json wrong_key = good;
    wrong_key["api_key"] = "phc_other";
    json no_event = good;
    no_event.erase("event");
    json no_id = good;
    no_id.erase("distinct_id");
    // The brackets balance, 20000 opened and 20000 closed, so this is well-formed JSON and is
    // refused for its depth, not its syntax.
    const std::string deep_properties =
        R"({"api_key":"phc_key","event":"x","distinct_id":"u","properties":{"p":)" +
        std::string(20000, '[') + std::string(20000, ']') + "}}";
    for (const Case& c :
         {Case{"not json", http::status::bad_request}, Case{"[1]", http::status::bad_request},
          Case{wrong_key.dump(), http::status::unauthorized},
          Case{no_event.dump(), http::status::bad_request},
          Case{no_id.dump(), http::status::bad_request},
          Case{deep_properties, http::status::bad_request}}) {
      EXPECT_EQ(post(c.body).result(), c.status) << c.body;
    }
    EXPECT_EQ(post(good.dump(), "/elsewhere").result(), http::status::not_found);

    std::ostringstream listed;
    analytics.value()->list(listed);
    // json::parse throws on text after the first value, so this also shows that no refused event
    // was listed.
    const json event = json::parse(listed.str());
    EXPECT_EQ(event["event"], "mac_app_opened");
    EXPECT_EQ(event["distinct_id"], "user-1");
    EXPECT_EQ(event["properties"]["platform"], "mac");
    EXPECT_EQ(listed.str().find("phc_key"), std::string::npos);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace keldrin::services
