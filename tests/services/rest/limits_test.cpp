// The limits every request runs under, through the whole backend: sizes a client chooses are
// bounded where they are stored, a reply is refused before it is built past its size, every
// request's work (its reply included) has a time limit, and a request waiting for a pooled
// connection waits a bounded time. Each is shown just within and just past its bound.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "services/moments/moments.hpp"
#include "support/backend.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;

std::string listed(std::size_t n, const std::function<std::string(std::size_t)>& item,
                   const std::string& separator = ",") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? separator : "") + item(i);
  return out;
}

json texts(std::size_t n, std::size_t bytes = 0) {
  json list = json::array();
  for (std::size_t i = 0; i < n; ++i) {
    auto text = std::to_string(i);
    list.push_back(text + std::string(bytes > text.size() ? bytes - text.size() : 0, 't'));
  }
  return list;
}

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { alice_ = backend_.sign_up("+15550000001"); }

  Response call(http::verb method, const std::string& target, const std::string& body = {},
                const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return backend_.call(method, target, alice_.access_token, body, "application/json", headers);
  }

  std::string insert_moment(const json& row) {
    const auto res = call(http::verb::post, "/rest/v1/moments?select=id", row.dump(),
                          {{"prefer", "return=representation"}});
    EXPECT_EQ(res.result(), http::status::created) << res.body().substr(0, 300);
    const auto body = json::parse(res.body(), nullptr, false);
    return body.is_array() && !body.empty() ? body[0].value("id", "") : "";
  }

  void set_limits(const std::function<void(DbLimits&)>& change) {
    DbLimits limits;
    change(limits);
    backend_.context().db->set_limits(limits);
  }

  static std::string code_of(const Response& res) {
    const auto body = json::parse(res.body(), nullptr, false);
    return body.is_object() ? body.value("code", "") : "";
  }

  testing::Backend backend_;
  testing::Backend::User alice_;
};

struct Expect {
  http::status status;
  std::string code;  // empty for a success
};

void expect(const Response& res, const Expect& e, const std::string& name) {
  EXPECT_EQ(res.result(), e.status) << name << ": " << res.body().substr(0, 300);
  if (e.code.empty()) return;
  const auto body = json::parse(res.body(), nullptr, false);
  ASSERT_TRUE(body.is_object()) << name;
  EXPECT_EQ(body.value("code", ""), e.code) << name;
  EXPECT_TRUE(body.contains("message") && body.contains("details") && body.contains("hint"))
      << name;
}

// Tags are a moment's own few labels: a list of 20,000 made every contains filter over public
// moments a scan of all of them, per filter term. The stored list and the filter terms of one
// request are both bounded.
TEST_F(LimitsTest, BoundsTagsWhereTheyAreStoredAndTheTermsThatSearchThem) {
  const auto created = http::status::created;
  const auto bad = http::status::bad_request;
  struct Case {
    std::string name;
    json tags;
    Expect expect;
  };
  const std::vector<Case> cases = {
      {"100 tags", texts(100), {created, ""}},
      {"101 tags", texts(101), {bad, "23514"}},
      {"20,000 tags", texts(20000), {bad, "23514"}},
      {"a tag of 200 bytes", texts(1, 200), {created, ""}},
      {"a tag of 201 bytes", texts(1, 201), {bad, "23514"}},
      {"a tag that is no text", json::array({1}), {bad, "23514"}},
  };
  for (const auto& c : cases) {
    const auto res = call(http::verb::post, "/rest/v1/moments",
                          json{{"title", c.name}, {"is_public", true}, {"tags", c.tags}}.dump());
    expect(res, c.expect, c.name);
  }
  const auto id = insert_moment({{"title", "T"}, {"tags", json::array({"trip"})}});
  const auto patched =
      call(http::verb::patch, "/rest/v1/moments?id=eq." + id, json{{"tags", texts(101)}}.dump());
  expect(patched, {bad, "23514"}, "an update to 101 tags");

  const auto terms = [](std::size_t from, std::size_t n) {
    return "tags=cs.{" + listed(n, [from](std::size_t i) { return std::to_string(from + i); }) +
           "}";
  };
  const struct {
    std::string name;
    std::string query;
    Expect expect;
  } filters[] = {
      {"100 terms in two filters", terms(0, 60) + "&" + terms(60, 40), {http::status::ok, ""}},
      {"101 terms in two filters", terms(0, 60) + "&" + terms(60, 41), {bad, "PGRST100"}},
      {"100 terms repeated 64 times",
       listed(
           64, [&](std::size_t) { return terms(0, 100); }, "&"),
       {bad, "PGRST100"}},
  };
  for (const auto& f : filters) {
    expect(call(http::verb::get, "/rest/v1/moments?select=id&" + f.query), f.expect, f.name);
  }
  const auto found = call(http::verb::get, "/rest/v1/moments?select=title&" + terms(0, 100));
  EXPECT_EQ(json::parse(found.body()), json::parse(R"([{"title":"100 tags"}])"));
}

// Every text a client writes is bounded where it is stored, and so are a moment's media and its
// story.
TEST_F(LimitsTest, BoundsTextsListsAndStoriesWhereTheyAreStored) {
  const auto id = insert_moment({{"title", "T"}});
  const auto ok = http::status::ok;
  const auto no_content = http::status::no_content;
  const auto bad = http::status::bad_request;
  const auto photo = [](std::size_t url_bytes) {
    return json{{"type", "photo"}, {"url", std::string(url_bytes, 'u')}};
  };
  const auto story = [&](std::size_t bytes) {
    return json{{"p_moment_id", id},
                {"p_new_text", std::string(bytes, 's')},
                {"p_new_ranges", json::array()},
                {"p_base_version", 1}};
  };
  const struct {
    std::string name;
    http::verb method;
    std::string target;
    json body;
    Expect expect;
  } cases[] = {
      {"a title of 8 KiB",
       http::verb::patch,
       "/rest/v1/moments?id=eq." + id,
       {{"title", std::string(8192, 'T')}},
       {no_content, ""}},
      {"a title past 8 KiB",
       http::verb::patch,
       "/rest/v1/moments?id=eq." + id,
       {{"title", std::string(8193, 'T')}},
       {bad, "22001"}},
      {"a report past 8 KiB",
       http::verb::post,
       "/rest/v1/reports",
       {{"reason", std::string(8193, 'r')}},
       {bad, "22001"}},
      {"2000 photo addresses",
       http::verb::patch,
       "/rest/v1/moments?id=eq." + id,
       {{"photo_urls", texts(2000)}},
       {no_content, ""}},
      {"2001 photo addresses",
       http::verb::patch,
       "/rest/v1/moments?id=eq." + id,
       {{"photo_urls", texts(2001)}},
       {bad, "23514"}},
      {"a media item of 16 KiB",
       http::verb::post,
       "/rest/v1/rpc/append_moment_media_item",
       {{"p_moment_id", id}, {"p_item", photo(16 * 1024 - 25)}},
       {ok, ""}},
      {"a media item past 16 KiB",
       http::verb::post,
       "/rest/v1/rpc/append_moment_media_item",
       {{"p_moment_id", id}, {"p_item", photo(16 * 1024 - 24)}},
       {bad, "22001"}},
      {"a story of the longest text",
       http::verb::post,
       "/rest/v1/rpc/update_moment_document",
       story(kMaxStoryBytes),
       {ok, ""}},
      {"a story past the longest text",
       http::verb::post,
       "/rest/v1/rpc/update_moment_document",
       story(kMaxStoryBytes + 1),
       {bad, "22001"}},
  };
  for (const auto& c : cases) expect(call(c.method, c.target, c.body.dump()), c.expect, c.name);

  json media = json::array();
  for (std::size_t i = 0; i < kMaxMediaItems; ++i) {
    media.push_back({{"type", "photo"}, {"url", "p" + std::to_string(i)}});
  }
  expect(call(http::verb::patch, "/rest/v1/moments?id=eq." + id, json{{"media", media}}.dump()),
         {no_content, ""}, "a full media list");
  expect(call(http::verb::post, "/rest/v1/rpc/append_moment_media_item",
              json{{"p_moment_id", id}, {"p_item", photo(8)}}.dump()),
         {bad, "22001"}, "an item appended to a full list");
  media.push_back(photo(8));
  expect(call(http::verb::patch, "/rest/v1/moments?id=eq." + id, json{{"media", media}}.dump()),
         {bad, "23514"}, "a media list one item past full");
}

// An order names a few columns; a thousand items was a 500 from SQLite's term limit.
TEST_F(LimitsTest, BoundsOrderItemsAsAClientError) {
  insert_moment({{"title", "T"}});
  const auto order = [](std::size_t n) {
    return "order=" + listed(n, [](std::size_t) { return std::string("title.desc"); });
  };
  const struct {
    std::string name;
    std::string query;
    Expect expect;
  } cases[] = {
      {"32 order items", order(32), {http::status::ok, ""}},
      {"33 order items", order(33), {http::status::bad_request, "PGRST100"}},
      {"32 and 1 in two order parameters",
       order(32) + "&" + order(1),
       {http::status::bad_request, "PGRST100"}},
      {"1000 order items", order(1000), {http::status::bad_request, "PGRST100"}},
  };
  for (const auto& c : cases) {
    expect(call(http::verb::get, "/rest/v1/moments?select=id&" + c.query), c.expect, c.name);
  }
}

// The reply's size is counted as it is built, embeds and every copy of them included: a read
// whose reply fits is answered whole, one byte more is refused, and an embed that leads back to
// its own table (moments, their owner, the owner's moments, ...) is refused long before it
// grows as a power of the rows.
TEST_F(LimitsTest, RefusesAReplyBeforeBuildingItPastItsSize) {
  for (int i = 0; i < 6; ++i) insert_moment({{"title", "MOMENT " + std::to_string(i)}});
  const std::string plain = "/rest/v1/moments?select=title,is_public&order=title";
  const auto whole = call(http::verb::get, plain);
  ASSERT_EQ(whole.result(), http::status::ok);
  const auto size = whole.body().size();

  set_limits([&](DbLimits& l) { l.reply_bytes = size; });
  const auto fits = call(http::verb::get, plain);
  EXPECT_EQ(fits.result(), http::status::ok);
  EXPECT_EQ(fits.body(), whole.body());
  set_limits([&](DbLimits& l) { l.reply_bytes = size - 1; });
  expect(call(http::verb::get, plain), {http::status::internal_server_error, "54000"},
         "a reply one byte past");

  set_limits([](DbLimits& l) { l.reply_bytes = 256 * 1024; });
  std::string chain = "id";
  for (int level = 8; level > 0; --level) {
    chain = std::string(level % 2 ? "profiles(id," : "moments(id,") + chain + ")";
  }
  expect(call(http::verb::get, "/rest/v1/moments?select=id," + chain),
         {http::status::internal_server_error, "54000"}, "eight levels of embeds");
  const auto listing =
      call(http::verb::get, "/rest/v1/moments?select=*,profiles(id,username)&order=created_at");
  EXPECT_EQ(listing.result(), http::status::ok) << listing.body().substr(0, 300);
  EXPECT_EQ(json::parse(listing.body()).size(), 6u);
  // The same embed as the representation of a write: refused, and the write rolled back.
  const auto patched =
      call(http::verb::patch, "/rest/v1/moments?select=id," + chain,
           json{{"title", "CHANGED"}}.dump(), {{"prefer", "return=representation"}});
  expect(patched, {http::status::internal_server_error, "54000"}, "the embed as a representation");
  const auto titles = call(http::verb::get, "/rest/v1/moments?select=title&title=eq.CHANGED");
  EXPECT_EQ(titles.body(), "[]");
}

// A request's time runs from when it gets its connection, through every statement and the
// building of its reply; a transaction's, through everything done inside it, the
// representation of a write included. Past it the work stops, and nothing is written.
TEST_F(LimitsTest, StopsARequestAndItsReplyAtItsTimeAndWritesNothing) {
  const auto id = insert_moment({{"title", "BEFORE"}});
  const auto read = [&] { return call(http::verb::get, "/rest/v1/moments?select=id,title"); };
  ASSERT_EQ(read().result(), http::status::ok);

  set_limits([](DbLimits& l) { l.statement_time = std::chrono::milliseconds(0); });
  const auto stopped = read();
  expect(stopped, {http::status::internal_server_error, "57014"}, "a read past its time");
  EXPECT_EQ(json::parse(stopped.body())["message"], "canceling statement due to statement timeout");

  set_limits([](DbLimits& l) { l.write_time = std::chrono::milliseconds(0); });
  const auto write = call(http::verb::patch, "/rest/v1/moments?select=id,title&id=eq." + id,
                          json{{"title", "AFTER"}}.dump(), {{"prefer", "return=representation"}});
  expect(write, {http::status::internal_server_error, "57014"}, "a write past its time");

  set_limits([](DbLimits&) {});
  EXPECT_EQ(json::parse(read().body()).at(0)["title"], "BEFORE");
  const auto again = call(http::verb::patch, "/rest/v1/moments?select=id,title&id=eq." + id,
                          json{{"title", "AFTER"}}.dump(), {{"prefer", "return=representation"}});
  EXPECT_EQ(again.result(), http::status::ok) << again.body();
}

// Every pooled connection held: a request waits a bounded time, then is told to try again;
// once a connection comes free it is served.
TEST_F(LimitsTest, AnswersBusyWhenNoConnectionComesFreeInTime) {
  set_limits([](DbLimits& l) { l.pool_wait = std::chrono::milliseconds(50); });
  std::vector<Lease> held;
  for (int i = 0; i < 8; ++i) held.push_back(backend_.context().db->acquire());
  auto pending = std::async(std::launch::async, [&] {
    return std::pair{
        call(http::verb::get, "/rest/v1/moments?select=id"),
        call(http::verb::post, "/functions/v1/duplicate-moment", json{{"moment_id", "m"}}.dump())};
  });
  if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    held.clear();
    pending.wait();
    FAIL() << "a request waited for a connection without end";
  }
  const auto [read, function] = pending.get();
  expect(read, {http::status::service_unavailable, "PGRST003"}, "a read");
  EXPECT_EQ(read[http::field::retry_after], "1");
  EXPECT_EQ(function.result(), http::status::service_unavailable) << function.body();
  EXPECT_FALSE(function[http::field::retry_after].empty());
  held.pop_back();
  EXPECT_EQ(call(http::verb::get, "/rest/v1/moments?select=id").result(), http::status::ok);
}

}  // namespace
}  // namespace keldrin::services
