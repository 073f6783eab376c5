// Hostile input through the whole backend: JSON nested past any use, query strings the client
// library writes in either order, bytes that are not UTF-8, and tokens signed with our secret
// for someone else. Each is refused before anything is stored, and nothing stored can take a
// later read down.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "services/core/signing.hpp"
#include "support/backend.hpp"

namespace keldrin::services {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Well-formed JSON of 20,000 nested arrays, 40,000 bytes in all. Every bracket is closed, so a
// refusal can only come from its depth, not from a syntax error.
const std::string kDeep = std::string(20000, '[') + std::string(20000, ']');

// Each test gets a new fixture, so it begins with one signed-up user and one public moment titled
// "STORY". Tests rely on that starting state: some count rows, and others expect this title in a
// sorted listing. A row added in SetUp would change their expected numbers.
class HostileInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sign-up has to come first, because insert_moment sends alice_'s access token.
    alice_ = backend_.sign_up("+15550000001");
    moment_ = insert_moment("STORY", true);
  }

  // The prefer header asks for the inserted row in the reply, and select=id narrows it to the id.
  // The EXPECT does not stop on a failed insert, so a reply of another shape makes parse or at()
  // throw, which fails the test at this point rather than returning an empty id.
  std::string insert_moment(const std::string& title, bool is_public) {
    const auto res =
        backend_.call(http::verb::post, "/rest/v1/moments?select=id", alice_.access_token,
                      json{{"title", title}, {"is_public", is_public}}.dump(), "application/json",
                      {{"prefer", "return=representation"}});
    EXPECT_EQ(res.result(), http::status::created) << res.body();
    return json::parse(res.body()).at(0).at("id");
  }

  // A request of alice's.
  Response call(http::verb method, const std::string& target, std::string body = {}) {
    return backend_.call(method, target, alice_.access_token, std::move(body));
  }

  // Reads the fixture's moment as whoever holds the token, so a test can compare what the owner
  // and an anonymous caller get. If the token sees no such row the result is a JSON null, not an
  // exception.
  json read_moment(const std::string& token) {
    const auto res =
        backend_.call(http::verb::get, "/rest/v1/moments?select=*&id=eq." + moment_, token);
    EXPECT_EQ(res.result(), http::status::ok) << res.body();
    const auto rows = json::parse(res.body());
    return rows.empty() ? json() : rows[0];
  }

  testing::Backend backend_;
  testing::Backend::User alice_;
  std::string moment_;
};

// Each case puts the deep value somewhere else: in a column, as the whole body, inside a text
// range, inside a media item, in a field the function has no use for ("x"), and where a plain text
// or a list of ids belongs. All must answer 400, and the reads after the loop show that none left
// a trace.
TEST_F(HostileInputTest, RefusesDeeplyNestedJsonInEveryBodyBeforeStoringIt) {
  struct Case {
    http::verb method;
    std::string target;
    std::string body;
  };
  const std::string m = moment_;
  for (
      const Case& c : std::vector<Case>{
          {http::verb::post, "/rest/v1/moments", R"({"title":"X","media":)" + kDeep + "}"},
          {http::verb::patch, "/rest/v1/moments?id=eq." + m, R"({"media":)" + kDeep + "}"},
          {http::verb::patch, "/rest/v1/moments?id=eq." + m, kDeep},
          {http::verb::post, "/rest/v1/rpc/update_moment_document",
           R"({"p_moment_id":")" + m +
               R"(","p_new_text":"ab","p_base_version":1,"p_new_ranges":[{"start":0,"end":2,"author_id":"a","note":)" +
               kDeep + "}]}"},
          {http::verb::post, "/rest/v1/rpc/append_moment_media_item",
           R"({"p_moment_id":")" + m + R"(","p_item":{"type":"photo","url":"u","exif":)" + kDeep +
               "}}"},
          {http::verb::post, "/functions/v1/duplicate-moment",
           R"({"moment_id":")" + m + R"(","x":)" + kDeep + "}"},
          {http::verb::post, "/functions/v1/stream-sign", R"({"moment_ids":)" + kDeep + "}"},
          {http::verb::post, "/auth/v1/token?grant_type=refresh_token",
           R"({"refresh_token":)" + kDeep + "}"},
      }) {
    const auto res = call(c.method, c.target, c.body);
    EXPECT_EQ(res.result(), http::status::bad_request) << c.target << ": " << res.body();
  }
  // The statuses alone would not show a write made before the refusal, so the stored state is read
  // back. The media list is still the empty one the moment began with.
  const auto row = read_moment(alice_.access_token);
  EXPECT_EQ(row["media"], json::array());
  const auto doc = backend_.call(
      http::verb::get, "/rest/v1/moment_text_documents?moment_id=eq." + m, alice_.access_token);
  // The refused story update left no document row for this moment.
  EXPECT_EQ(doc.body(), "[]");
  const auto moments =
      backend_.call(http::verb::get, "/rest/v1/moments?select=id", alice_.access_token);
  // Still only the fixture's moment: neither the refused insert nor the refused duplicate added a
  // second.
  EXPECT_EQ(json::parse(moments.body()).size(), 1u);

  // Nesting that real data could have stays well inside the bound.
  const std::string nested = std::string(60, '[') + std::string(60, ']');
  // The 60 arrays sit inside an object, an array and another object, so this body is 63 levels
  // deep and must still be accepted.
  EXPECT_EQ(call(http::verb::patch, "/rest/v1/moments?id=eq." + m,
                 R"({"blocks":[{"children":)" + nested + "}]}")
                .result(),
            http::status::no_content);
  // The outermost of the 60 arrays holds exactly one element, the next array. A size of 1
  // therefore shows the value came back as nested JSON.
  EXPECT_EQ(read_moment(alice_.access_token)["blocks"][0]["children"].size(), 1u);
}

// The value is written with SQL directly, since the REST routes refuse it. Then every path that
// reads the moment's media or copies the row is tried: a plain read, signing, duplicating and
// appending.
TEST_F(HostileInputTest, ADeepValueAlreadyStoredCannotTakeAReadDown) {
  // A data folder written before the bound existed may hold such a value.
  backend_.context().db->acquire()->exec("UPDATE moments SET media = ?, tags = ? WHERE id = ?",
                                         {kDeep, kDeep, moment_});
  const auto row = read_moment(backend_.anon_key());  // anonymous, as for a public moment
  // A stored value too deep to parse is handed out as its raw text, so the column changes type
  // from array to string while the rest of the row stays readable.
  EXPECT_TRUE(row["media"].is_string());
  // The inner braces around moment_ build a one-element JSON array, so the body is
  // {"moment_ids":["<id>"]}.
  EXPECT_EQ(
      call(http::verb::post, "/functions/v1/stream-sign", json{{"moment_ids", {moment_}}}.dump())
          .result(),
      http::status::ok);
  EXPECT_EQ(
      call(http::verb::post, "/functions/v1/duplicate-moment", json{{"moment_id", moment_}}.dump())
          .result(),
      http::status::ok);
  const auto appended =
      call(http::verb::post, "/rest/v1/rpc/append_moment_media_item",
           json{{"p_moment_id", moment_}, {"p_item", {{"type", "photo"}, {"url", "u"}}}}.dump());
  EXPECT_EQ(appended.result(), http::status::ok) << appended.body();
  // The append does not keep the unreadable text: it starts again from an empty list, so the new
  // item is the only one left.
  EXPECT_EQ(read_moment(alice_.access_token)["media"],
            json::parse(R"([{"type":"photo","url":"u"}])"));
}

// Found by fuzzing: a size change near 2^63 overflowed SQLite's integers into floating point,
// and reading the stored REAL back as a whole number was undefined.
TEST_F(HostileInputTest, KeepsTheUploadBudgetAWholeNumber) {
  // The reply's body is the new total as a bare number, which the checks below compare as text.
  const auto adjust = [&](std::int64_t delta) {
    return call(http::verb::post, "/rest/v1/rpc/adjust_moment_size",
                json{{"p_moment_id", moment_}, {"p_delta", delta}}.dump());
  };
  constexpr std::int64_t kPebibyte = std::int64_t{1} << 50;
  // A single change may be at most 2^50 in either direction. The two int64 extremes and the first
  // value past each bound are refused, and these refusals must leave the total alone for the sums
  // below to come out.
  for (const std::int64_t refused :
       {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
        kPebibyte + 1, -kPebibyte - 1}) {
    EXPECT_EQ(adjust(refused).result(), http::status::bad_request) << refused;
  }
  // Eight steps of 2^50 make 2^53, so the ninth already runs into the ceiling. Going past it is no
  // error: the call still answers 200.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(adjust(kPebibyte).result(), http::status::ok);
  EXPECT_EQ(adjust(kPebibyte).body(), std::to_string(std::int64_t{1} << 53));  // held at 2^53
  // The total is really stored at the ceiling and the excess is forgotten. Taking 2^50 off gives
  // 2^53 - 2^50, which is seven steps, although ten were added.
  EXPECT_EQ(adjust(-kPebibyte).body(), std::to_string((std::int64_t{1} << 53) - kPebibyte));
}

TEST_F(HostileInputTest, TakesLimitAndOffsetInEitherOrder) {
  // With the fixture's moment the titles sort as B, C, D, E, STORY, at positions 0 to 4. The
  // expected pages and ranges below are read off that order.
  for (const char* title : {"B", "C", "D", "E"}) insert_moment(title, false);
  struct Case {
    std::string query;
    std::vector<std::string> titles;
    std::string range;
  };
  for (const Case& c : std::vector<Case>{
           {"limit=2", {"B", "C"}, "0-1/*"},
           {"offset=0&limit=2", {"B", "C"}, "0-1/*"},  // as the client's range() sends it
           {"offset=1&limit=2", {"C", "D"}, "1-2/*"},
           {"limit=2&offset=1", {"C", "D"}, "1-2/*"},
           {"offset=3", {"E", "STORY"}, "3-4/*"},
           {"offset=9", {}, "*/*"},
       }) {
    const auto res =
        call(http::verb::get, "/rest/v1/moments?select=title&order=title.asc&" + c.query);
    // This has to stop the test on failure, because the loop below reads the body as an array of
    // rows.
    ASSERT_EQ(res.result(), http::status::ok) << c.query << ": " << res.body();
    std::vector<std::string> titles;
    for (const auto& row : json::parse(res.body())) titles.push_back(row["title"]);
    EXPECT_EQ(titles, c.titles) << c.query;
    EXPECT_EQ(res[http::field::content_range], c.range) << c.query;
  }
  // A negative offset is refused rather than treated as zero.
  EXPECT_EQ(call(http::verb::get, "/rest/v1/moments?offset=-1").result(),
            http::status::bad_request);
}

TEST_F(HostileInputTest, RefusesQueryTextThatIsNotUtf8) {
  // Three kinds of bad bytes: FF never occurs in UTF-8, C3 opens a two-byte sequence that nothing
  // completes, and ED A0 80 encodes a surrogate. They are placed in filter values, lists, select,
  // order and a column name, since each of these is read separately from the query.
  for (const std::string query : {"id=in.(%FF,%C3)", "id=eq.%FF", "tags=cs.{%C3}", "select=%FF",
                                  "order=%FF.asc", "%FF=eq.1", "id=not.in.(%ED%A0%80)"}) {
    const auto res = call(http::verb::get, "/rest/v1/moments?" + query);
    EXPECT_EQ(res.result(), http::status::bad_request) << query << ": " << res.body();
    EXPECT_EQ(json::parse(res.body())["code"], "PGRST100") << query;
  }
  // Writes matter more than reads here: if the bad filter were dropped instead of refused, the
  // patch or delete would apply without it. The final read shows the moment still exists with its
  // old title.
  EXPECT_EQ(call(http::verb::patch, "/rest/v1/moments?id=in.(%FF)", R"({"title":"x"})").result(),
            http::status::bad_request);
  EXPECT_EQ(call(http::verb::delete_, "/rest/v1/moments?id=eq.%C3").result(),
            http::status::bad_request);
  EXPECT_EQ(read_moment(alice_.access_token)["title"], "STORY");
}

TEST_F(HostileInputTest, RefusesAnUploadItCannotKeepBeforeWritingAnything) {
  const auto objects = backend_.dir() / "storage" / "objects";
  // The path goes into the target as given, so the percent escapes reach the backend undecoded.
  const auto upload = [&](const std::string& path, const std::string& content_type) {
    return backend_.call(http::verb::post,
                         "/storage/v1/object/moment-photos/" + alice_.id + "/" + path,
                         alice_.access_token, "bytes", content_type);
  };
  struct Case {
    std::string path;
    std::string content_type;
  };
  // The first three cases have a bad name, in the file or in a folder part of the path. The last
  // has a good name but a control byte in its content type, so both inputs must be checked before
  // the file is written.
  for (const Case& c : std::vector<Case>{
           {"%FF.jpg", "image/jpeg"},
           {"a%C3/b.jpg", "image/jpeg"},
           {"%ED%A0%80.jpg", "image/jpeg"},  // an encoded surrogate
           {"ok.jpg", "image/jpeg\x01"},
       }) {
    const auto res = upload(c.path, c.content_type);
    EXPECT_EQ(res.result(), http::status::bad_request) << c.path << ": " << res.body();
    // is_empty throws if the folder does not exist, so this also relies on the backend having
    // created it before any upload. Being empty means that not even a subfolder for the user was
    // left behind.
    EXPECT_TRUE(fs::is_empty(objects)) << c.path;
  }
  // The part's Content-Type line ends in a bare \n instead of \r\n, so the X-Injected text belongs
  // to the content type's value rather than being a header of its own. Such a value must not be
  // stored, as it would break out of its line when sent back as a header.
  const auto form =
      "--X\r\nContent-Disposition: form-data; name=\"\"; filename=\"blob\"\r\nContent-Type: "
      "image/jpeg\nX-Injected: 1\r\n\r\nbytes\r\n--X--\r\n";
  EXPECT_EQ(
      backend_
          .call(http::verb::post, "/storage/v1/object/moment-photos/" + alice_.id + "/form.jpg",
                alice_.access_token, form, "multipart/form-data; boundary=X")
          .result(),
      http::status::bad_request);
  EXPECT_TRUE(fs::is_empty(objects));
  // The table is checked as well as the folder: a row without its file would make the later retry
  // of ok.jpg look like a duplicate.
  const auto rows = backend_.context().db->acquire()->query("SELECT path FROM storage_objects");
  EXPECT_TRUE(rows.empty());
  // A retry with a sound name is not taken for a duplicate.
  EXPECT_EQ(upload("ok.jpg", "image/jpeg").result(), http::status::ok);
}

TEST_F(HostileInputTest, HonoursOnlyTokensOfThisIssuerAndAudience) {
  // The claims of a token the backend issued itself serve as the base for the altered ones, so
  // each case below differs from a good token in a single claim.
  const auto payload = [&] {
    const auto claims = backend_.context().jwt.verify(alice_.access_token, 0);
    EXPECT_TRUE(claims.ok());
    return claims.value();
  }();
  EXPECT_EQ(payload["iss"], "keldrin-services");
  EXPECT_EQ(payload["aud"], "authenticated");
  // Sets one claim, or removes it when the value is null, and signs the result with the backend's
  // own signer. The signature is therefore always valid, and a 401 can only come from the changed
  // claim.
  auto with = [&](const std::string& key, const json& value) {
    json claims = payload;
    if (value.is_null()) {
      claims.erase(key);
    } else {
      claims[key] = value;
    }
    return backend_.context().jwt.sign(claims);
  };
  // Builds an anonymous key, which carries no audience at all; `extra` adds claims or overrides
  // the defaults.
  auto anon = [&](const json& extra) {
    json claims = {{"iss", "keldrin-services"}, {"role", "anon"}, {"exp", 4'000'000'000}};
    claims.update(extra);
    return backend_.context().jwt.sign(claims);
  };
  struct Case {
    std::string name;
    std::string token;
    http::status status;
  };
  // A user's token must name the issuer and the audience, the latter alone or as one entry of a
  // list. An anonymous key may leave the audience out, but if it names one, that must be ours too.
  for (const Case& c : std::vector<Case>{
           {"as issued", alice_.access_token, http::status::ok},
           {"audience listed", with("aud", {"other", "authenticated"}), http::status::ok},
           {"another issuer", with("iss", "supabase"), http::status::unauthorized},
           {"no issuer", with("iss", nullptr), http::status::unauthorized},
           {"issuer not text", with("iss", 7), http::status::unauthorized},
           {"another audience", with("aud", "anon"), http::status::unauthorized},
           {"no audience", with("aud", nullptr), http::status::unauthorized},
           {"audience list without ours", with("aud", {"other"}), http::status::unauthorized},
           {"anonymous key", anon(json::object()), http::status::ok},
           {"anonymous key of another issuer", anon({{"iss", "other"}}),
            http::status::unauthorized},
           {"anonymous key for another audience", anon({{"aud", "other"}}),
            http::status::unauthorized},
       }) {
    const auto res = backend_.call(http::verb::get, "/rest/v1/moments?select=id", c.token);
    EXPECT_EQ(res.result(), c.status) << c.name << ": " << res.body();
  }
}

// `n` items joined: "<make(0)><separator><make(1)>...".
std::string listed(std::size_t n, const std::function<std::string(std::size_t)>& make,
                   const char* separator = ",") {
  std::string out;
  // The separator goes before every item but the first, so three items "t0" to "t2" give
  // "t0,t1,t2" and n = 0 gives an empty string.
  for (std::size_t i = 0; i < n; ++i) out += (i ? separator : "") + make(i);
  return out;
}

// An embed chain from moments through its owner's profile and back, `levels` embeds deep.
std::string embed_chain(std::size_t levels) {
  // Even levels open a profile and odd ones a moment, so each embed follows a relation that
  // exists. Two levels give "id,profiles(id,moments(id,id))".
  std::string open;
  std::string close;
  for (std::size_t i = 0; i < levels; ++i) {
    open += i % 2 == 0 ? "profiles(id," : "moments(id,";
    close += ")";
  }
  return "id," + open + "id" + close;
}

// What a stranger chooses the size or the type of: each answers a clear 4xx in the shape the
// client library reads (never a 500, a crash or a wrapped value), and the backend keeps
// serving the next request.
TEST_F(HostileInputTest, AnswersOutsizedAndTypeConfusedRequestsWithAClearError) {
  const std::string secret = testing::kTestSecret;
  // Signs a token by hand because jwt.sign takes only claims and leaves no say over the header.
  // The HMAC covers "<header>.<claims>" with the test secret, so the signature matches and the
  // refusal must come from the odd alg or role.
  const auto hand_made = [&](const std::string& header, const json& claims) {
    const auto input = base64url_encode(header) + "." + base64url_encode(claims.dump());
    return input + "." + base64url_encode(hmac_sha256(secret, input));
  };
  const json claims = {{"iss", "keldrin-services"}, {"role", "anon"}, {"exp", 4'000'000'000}};
  json role_five = claims;
  role_five["role"] = 5;
  const auto rows = [](std::size_t n) {
    return "[" + listed(n, [](std::size_t) { return std::string(R"({"reason":"spam"})"); }) + "]";
  };
  struct Case {
    std::string name;
    http::verb method;
    std::string target;
    std::string body;
    std::string token;
    http::status status;
    std::string code;  // the error's code; empty for a success
  };
  const std::string& alice = alice_.access_token;
  // Most limits appear as a pair, one request at the bound and one past it: 8 and 9 embeds, 2000
  // and 2001 ids, 1000 and 1001 rows. When a limit changes, both halves must move. The size change
  // of 2^63 is one more than an int64 can hold; wrapped, it would turn into -2^63.
  const std::vector<Case> cases = {
      {"a token whose alg is a number", http::verb::get, "/rest/v1/moments?select=id", "",
       hand_made(R"({"alg":1})", claims), http::status::unauthorized, "PGRST301"},
      {"a token whose alg is null", http::verb::get, "/rest/v1/moments?select=id", "",
       hand_made(R"({"alg":null})", claims), http::status::unauthorized, "PGRST301"},
      {"a signed token whose role is a number", http::verb::get, "/rest/v1/moments?select=id", "",
       hand_made(R"({"alg":"HS256"})", role_five), http::status::unauthorized, "PGRST301"},
      {"6000 levels of a(", http::verb::get,
       "/rest/v1/moments?select=" +
           [] {
             // The result is "a(a(...b...))" with every parenthesis closed, so it is its depth
             // that is tested and not broken syntax.
             std::string deep;
             for (int i = 0; i < 6000; ++i) deep += "a(";
             return deep + "b" + std::string(6000, ')');
           }(),
       "", alice, http::status::bad_request, "PGRST100"},
      {"a valid chain of 8 embeds", http::verb::get, "/rest/v1/moments?select=" + embed_chain(8),
       "", alice, http::status::ok, ""},
      {"a valid chain of 9 embeds", http::verb::get, "/rest/v1/moments?select=" + embed_chain(9),
       "", alice, http::status::bad_request, "PGRST100"},
      {"257 select items", http::verb::get,
       "/rest/v1/moments?select=" + listed(257, [](std::size_t) { return std::string("id"); }), "",
       alice, http::status::bad_request, "PGRST100"},
      {"64 filters", http::verb::get,
       "/rest/v1/moments?" +
           listed(
               64, [](std::size_t i) { return "title=neq.t" + std::to_string(i); }, "&"),
       "", alice, http::status::ok, ""},
      {"1100 filters", http::verb::get,
       "/rest/v1/moments?" +
           listed(
               1100, [](std::size_t i) { return "title=neq.t" + std::to_string(i); }, "&"),
       "", alice, http::status::bad_request, "PGRST100"},
      {"a cs list of 100 items", http::verb::get,
       "/rest/v1/moments?tags=cs.{" +
           listed(100, [](std::size_t i) { return "t" + std::to_string(i); }) + "}",
       "", alice, http::status::ok, ""},
      {"a cs list of 1200 items", http::verb::get,
       "/rest/v1/moments?tags=cs.{" +
           listed(1200, [](std::size_t i) { return "t" + std::to_string(i); }) + "}",
       "", alice, http::status::bad_request, "PGRST100"},
      {"an in list of 2000 items", http::verb::get,
       "/rest/v1/moments?id=in.(" +
           listed(2000, [](std::size_t i) { return "m" + std::to_string(i); }) + ")",
       "", alice, http::status::ok, ""},
      {"an in list of 2001 items", http::verb::get,
       "/rest/v1/moments?id=in.(" +
           listed(2001, [](std::size_t i) { return "m" + std::to_string(i); }) + ")",
       "", alice, http::status::bad_request, "PGRST100"},
      {"an insert of 1000 rows", http::verb::post, "/rest/v1/reports", rows(1000), alice,
       http::status::created, ""},
      {"an insert of 1001 rows", http::verb::post, "/rest/v1/reports", rows(1001), alice,
       http::status::payload_too_large, "PGRST102"},
      {"a version past int64", http::verb::post, "/rest/v1/rpc/update_moment_document",
       json{{"p_moment_id", moment_},
            {"p_new_text", "ab"},
            {"p_new_ranges", json::array()},
            {"p_base_version", std::numeric_limits<std::uint64_t>::max()}}
           .dump(),
       alice, http::status::bad_request, "22023"},
      {"a size change past int64", http::verb::post, "/rest/v1/rpc/adjust_moment_size",
       json{{"p_moment_id", moment_}, {"p_delta", std::uint64_t{1} << 63}}.dump(), alice,
       http::status::bad_request, "22023"},
  };
  for (const auto& c : cases) {
    const auto res = backend_.call(c.method, c.target, c.token, c.body);
    EXPECT_EQ(res.result(), c.status) << c.name << ": " << res.body().substr(0, 300);
    if (!c.code.empty()) {
      // Parsing without exceptions turns a body that is not JSON into a discarded value, so the
      // ASSERT below fails with the case's name instead of a bare parse error.
      const auto body = json::parse(res.body(), nullptr, false);
      ASSERT_TRUE(body.is_object()) << c.name;
      EXPECT_EQ(body.value("code", ""), c.code) << c.name;
      EXPECT_TRUE(body.contains("message") && body.contains("details") && body.contains("hint"))
          << c.name;
    }
    // Runs after every case, not once at the end, so a request that damages the backend is named
    // by the failure.
    EXPECT_EQ(read_moment(alice)["id"], moment_) << "after " << c.name;
  }
  const auto reports = backend_.context().db->acquire()->query("SELECT COUNT(*) AS n FROM reports");
  // Exactly the accepted insert's rows: the one of 1001 was refused whole, not cut down to its
  // first 1000.
  EXPECT_EQ(reports.front().integer("n"), 1000);
}

// Another writer holding the lock past the busy timeout: the request is answered 503 with a
// reason, and goes through once the lock is let go.
TEST_F(HostileInputTest, ABusyDatabaseAnswers503NotAFailure) {
  // A connection of its own, outside the backend's pool but on the same database file, plays the
  // other writer.
  Connection other((backend_.context().options.data_dir / "keldrin.db").string());
  // IMMEDIATE takes the write lock at once. A plain BEGIN would take none until its first write,
  // and the insert below would simply succeed.
  other.exec("BEGIN IMMEDIATE");
  const auto insert = [&] {
    return call(http::verb::post, "/rest/v1/reports", R"({"reason":"spam"})");
  };
  // This call blocks until the backend's busy timeout has run out, so the test takes at least that
  // long.
  const auto busy = insert();
  EXPECT_EQ(busy.result(), http::status::service_unavailable) << busy.body();
  EXPECT_EQ(json::parse(busy.body())["code"], "55P03");
  EXPECT_EQ(busy[http::field::retry_after], "1");
  // Ends the transaction and releases the lock. The same insert then succeeds, which shows that
  // the 503 left the backend's connection usable.
  other.exec("ROLLBACK");
  EXPECT_EQ(insert().result(), http::status::created);
}

}  // namespace
}  // namespace keldrin::services
