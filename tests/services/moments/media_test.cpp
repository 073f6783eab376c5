// Media items through the whole backend: what a client sends is checked by type at the door
// (a procedure's item, a status request's video id, a media list written through the table),
// and a stored list holding items nobody could use is read around, never a reason for a 500.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/backend.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;

const std::string kVideo = std::string(32, 'b');

// Each test gets a new fixture, and with it its own backend, owner and moment. Requests go through
// call() as a client's would; stored_media() and store_media() use the database directly, so the
// checks under test cannot hide or alter what a list holds.
class MomentMediaTest : public ::testing::Test {
 protected:
  // Sign-up has to come first, as call() sends owner_'s token. The prefer header asks for the new
  // row in the reply, an array of one object, from which moment_ is taken.
  void SetUp() override {
    owner_ = backend_.sign_up("+15550000001");
    const auto res = call(http::verb::post, "/rest/v1/moments?select=id",
                          json{{"title", "MEDIA"}}.dump(), {{"prefer", "return=representation"}});
    ASSERT_EQ(res.result(), http::status::created) << res.body();
    moment_ = json::parse(res.body()).at(0).at("id");
  }

  Response call(http::verb method, const std::string& target, std::string body,
                const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    return backend_.call(method, target, owner_.access_token, std::move(body), "application/json",
                         headers);
  }
  Response append(const json& item) {
    return call(http::verb::post, "/rest/v1/rpc/append_moment_media_item",
                json{{"p_moment_id", moment_}, {"p_item", item}}.dump());
  }
  // Reads the column itself and not an API reply, so a reader that filters items on their way out
  // cannot hide what is stored.
  json stored_media() {
    auto conn = backend_.context().db->acquire();
    return json::parse(
        conn->query_one("SELECT media FROM moments WHERE id = ?", {moment_})->text("media"));
  }
  // Plain SQL skips the checks that a write through the table meets, which is how a test stores
  // items those checks refuse.
  void store_media(const json& media) {
    backend_.context().db->acquire()->exec("UPDATE moments SET media = ? WHERE id = ?",
                                           {media.dump(), moment_});
  }

  testing::Backend backend_;
  testing::Backend::User owner_;
  std::string moment_;
};

TEST_F(MomentMediaTest, RefusesItemsOfTheWrongTypeWithAClearError) {
  struct Case {
    http::verb method;
    std::string target;
    json body;
    http::status status;
    std::string code;  // the PostgREST code; "" for the server functions' {"error"} shape
  };
  const std::string rpc = "/rest/v1/rpc/append_moment_media_item";
  const std::string table = "/rest/v1/moments?id=eq.";
  const auto item = [this](const json& i) { return json{{"p_moment_id", moment_}, {"p_item", i}}; };
  // The procedure answers with code 22023, a table write with 23514, the status function with an
  // "error" object. Nested pairs become objects here, so {{"a", 1}} is {"a":1}, and a list has to
  // be spelled json::array. The patch with two photos has a good first item and a second without a
  // url, so one bad item must refuse the whole list; the patch after it sends a bare item where a
  // list belongs.
  const Case cases[] = {
      {http::verb::post, rpc, item({{"type", 5}}), http::status::bad_request, "22023"},
      {http::verb::post, rpc, item({{"type", {{"a", 1}}}}), http::status::bad_request, "22023"},
      {http::verb::post, rpc, item({{"type", "video"}, {"video_uid", 7}}),
       http::status::bad_request, "22023"},
      {http::verb::post, rpc, item({{"type", "photo"}, {"url", json::array({"x"})}}),
       http::status::bad_request, "22023"},
      {http::verb::post,
       "/functions/v1/cf-stream-status",
       {{"video_uid", 7}},
       http::status::bad_request,
       ""},
      {http::verb::post,
       "/functions/v1/cf-stream-status",
       {{"video_uid", {{"a", 1}}}},
       http::status::bad_request,
       ""},
      {http::verb::patch,
       table + moment_,
       {{"media", json::array({{{"type", 5}}})}},
       http::status::bad_request,
       "23514"},
      {http::verb::patch,
       table + moment_,
       {{"media", json::array({{{"type", "video"}, {"video_uid", 7}}})}},
       http::status::bad_request,
       "23514"},
      {http::verb::patch,
       table + moment_,
       {{"media", json::array({{{"type", "photo"}, {"url", "u"}}, {{"type", "photo"}}})}},
       http::status::bad_request,
       "23514"},
      {http::verb::patch,
       table + moment_,
       {{"media", {{"type", "photo"}, {"url", "u"}}}},
       http::status::bad_request,
       "23514"},
      {http::verb::post,
       "/rest/v1/moments",
       {{"title", "X"}, {"media", json::array({"photo"})}},
       http::status::bad_request,
       "23514"},
  };
  for (const auto& c : cases) {
    const auto res = call(c.method, c.target, c.body.dump());
    EXPECT_EQ(res.result(), c.status) << c.target << " " << c.body << ": " << res.body();
    // With exceptions off, a body that is not JSON parses to a discarded value, which is no
    // object, so the case fails below with its body shown and the loop goes on.
    const auto body = json::parse(res.body(), nullptr, false);
    if (c.code.empty()) {
      EXPECT_TRUE(body.is_object() && body.contains("error")) << res.body();
    } else {
      // is_object() must come first: value() throws on anything but an object.
      EXPECT_TRUE(body.is_object() && body.value("code", json()) == c.code &&
                  body.contains("message") && body.contains("details"))
          << c.target << " " << c.body << ": " << res.body();
    }
  }
  // The moment was created without media, so an empty list here means that no refused request
  // wrote to it, not even the good first photo of the two-item patch.
  EXPECT_EQ(stored_media(), json::array());

  // What the page writes still goes through, an empty list among it.
  const json good = json::array({{{"type", "photo"}, {"url", "https://x/p.jpg"}, {"bytes", 3}},
                                 {{"type", "video"},
                                  {"video_uid", kVideo},
                                  {"hls_url", ""},
                                  {"poster_url", ""},
                                  {"status", "processing"}}});
  // The empty list sits between two full ones, so it has to clear a real list and the last write
  // has to fill an empty one.
  for (const json& media : {good, json::array(), good}) {
    const auto res = call(http::verb::patch, table + moment_, json{{"media", media}}.dump());
    EXPECT_EQ(res.result(), http::status::no_content) << media << ": " << res.body();
  }
  EXPECT_EQ(stored_media(), good);
}

// A list stored before the check (or by hand) holding items nobody can use: every reader
// passes over them and answers for the rest.
TEST_F(MomentMediaTest, ReadersPassOverStoredItemsTheyCannotRead) {
  // The third item holds the good video id under an unusable type: were the status update to match
  // on the id alone, the comparison at the end would show that item changed.
  const json unusable = json::array({{{"type", 5}},
                                     {{"type", "video"}, {"video_uid", 7}},
                                     {{"type", {{"a", 1}}}, {"video_uid", kVideo}},
                                     3,
                                     "photo",
                                     nullptr});
  json stored = unusable;
  // The usable item goes last, so back() finds it until the append, and the unusable ones keep
  // indices 0 to 5.
  stored.push_back({{"type", "video"}, {"video_uid", kVideo}, {"status", "processing"}});
  store_media(stored);

  const auto signed_batch = call(http::verb::post, "/functions/v1/stream-sign",
                                 json{{"moment_ids", json::array({moment_})}}.dump());
  ASSERT_EQ(signed_batch.result(), http::status::ok) << signed_batch.body();
  const auto tokens = json::parse(signed_batch.body())["tokens"];
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_TRUE(tokens.contains(kVideo));

  // The video's processing has ended: its status request writes it into the stored item.
  backend_.context().db->acquire()->exec(
      "INSERT INTO videos (uid, ticket, owner, status, upload_expires_at, created_at) VALUES "
      "(?, NULL, ?, 'error', 0, '')",
      {kVideo, owner_.id});
  const auto status =
      call(http::verb::post, "/functions/v1/cf-stream-status", json{{"video_uid", kVideo}}.dump());
  ASSERT_EQ(status.result(), http::status::ok) << status.body();
  // Has to be read before the append below, after which back() is the new photo.
  EXPECT_EQ(stored_media().back()["status"], "error");

  const auto appended = append({{"type", "photo"}, {"url", "https://x/new.jpg"}});
  ASSERT_EQ(appended.result(), http::status::ok) << appended.body();
  const auto media = stored_media();
  // Six unusable items, the video and the new photo make eight. The append must neither drop nor
  // repair the old items, which the loop below compares one by one.
  ASSERT_EQ(media.size(), stored.size() + 1);
  for (std::size_t i = 0; i < unusable.size(); ++i) EXPECT_EQ(media[i], unusable[i]);
  EXPECT_EQ(media.back()["url"], "https://x/new.jpg");
}

}  // namespace
}  // namespace keldrin::services
