// The one check of a token that REST, storage, the server functions and the realtime socket
// share: which tokens name which caller, and which are refused with what.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "services/auth/caller.hpp"
#include "services/core/clock.hpp"
#include "support/backend.hpp"

namespace keldrin::services {
namespace {

using testing::Backend;

using TokenOf = std::function<std::string(Backend&, const Backend::User&)>;

// The token is a function, not a string, because each case gets a new Backend and the token has to
// be made from that backend's secret and user. The expected result holds either the role or the
// exact error text.
struct TokenCase {
  const char* name;
  TokenOf token;
  Result<Caller::Role> expected;
};

// The user's access token with its claims changed, signed with the services' own secret.
TokenOf altered(std::function<void(Backend&, const Backend::User&, nlohmann::json&)> change) {
  // The change is captured by value because the returned function runs long after altered() has
  // returned. Verifying first is how the claims are read out; value() relies on the fresh access
  // token being good.
  return [change](Backend& backend, const Backend::User& user) {
    auto claims = backend.context().jwt.verify(user.access_token, epoch_seconds()).value();
    change(backend, user, claims);
    return backend.context().jwt.sign(claims);
  };
}

TEST(VerifyToken, NamesTheCallerOrSaysWhyNot) {
  using nlohmann::json;
  // Apart from the first four, the cases start from a valid user token and alter one thing, so the
  // error can be traced to that thing. A new case should do the same, or an earlier check may
  // answer for it.
  const std::vector<TokenCase> cases = {
      {"no token", [](Backend&, const Backend::User&) { return std::string(); },
       Caller::Role::none},
      {"the anonymous key", [](Backend& b, const Backend::User&) { return b.anon_key(); },
       Caller::Role::anon},
      {"a user's access token", [](Backend&, const Backend::User& u) { return u.access_token; },
       Caller::Role::authenticated},
      {"not a token", [](Backend&, const Backend::User&) { return std::string("abc"); },
       make_error("malformed token")},
      {"signed with another secret",
       [](Backend& b, const Backend::User& u) {
         // The claims stay exactly as issued; only the secret differs, so nothing but the
         // signature can be at fault.
         return Jwt("another-secret-of-at-least-thirty-two-bytes")
             .sign(b.context().jwt.verify(u.access_token, epoch_seconds()).value());
       },
       make_error("invalid token signature")},
      {"expired",
       altered([](Backend&, const Backend::User&, json& c) { c["exp"] = epoch_seconds() - 1; }),
       make_error("token expired")},
      {"for another issuer", altered([](Backend&, const Backend::User&, json& c) {
         c["iss"] = "https://elsewhere.example/auth/v1";
       }),
       make_error("token has the wrong issuer")},
      {"for another audience",
       altered([](Backend&, const Backend::User&, json& c) { c["aud"] = "someone-else"; }),
       make_error("token has the wrong audience")},
      {"a user's token without its session",
       altered([](Backend&, const Backend::User&, json& c) { c.erase("session_id"); }),
       make_error("token has no usable role")},
      // Claims of another type than ours, signed with our secret (a token of another system
      // sharing it, or one made by hand): refused, never thrown on.
      {"a role that is a number",
       altered([](Backend&, const Backend::User&, json& c) { c["role"] = 5; }),
       make_error("token has no usable role")},
      {"a role that is an object", altered([](Backend&, const Backend::User&, json& c) {
         c["role"] = {{"anon", true}};
       }),
       make_error("token has no usable role")},
      {"a role that is null",
       altered([](Backend&, const Backend::User&, json& c) { c["role"] = nullptr; }),
       make_error("token has no usable role")},
      {"an issuer that is a list", altered([](Backend& b, const Backend::User&, json& c) {
         // The list holds the right issuer and is still refused: the claim must be the string
         // itself, not something containing it.
         c["iss"] = json::array({b.context().settings.jwt_issuer});
       }),
       make_error("token has the wrong issuer")},
      {"a subject that is a number",
       altered([](Backend&, const Backend::User&, json& c) { c["sub"] = 7; }),
       make_error("token has no usable role")},
      {"an expiry past any whole number",
       altered([](Backend&, const Backend::User&, json& c) { c["exp"] = 1e300; }),
       make_error("token has no usable expiry")},
      {"an expiry past int64", altered([](Backend&, const Backend::User&, json& c) {
         // 18e18 fits an unsigned 64-bit integer (up to about 18.4e18) but not int64 (up to about
         // 9.2e18). Converted carelessly it would turn negative and read as long expired, which is
         // a different error from the one expected here.
         c["exp"] = std::uint64_t{18'000'000'000'000'000'000u};
       }),
       make_error("token has no usable expiry")},
      {"naming another user's session", altered([](Backend& b, const Backend::User&, json& c) {
         // A second user signs up, and their session id goes into the first user's token. The
         // session exists but its owner does not match the subject, and the answer is the same as
         // for a session that is gone.
         c["session_id"] = b.context()
                               .jwt.verify(b.sign_up("+15550109999").access_token, epoch_seconds())
                               .value()["session_id"];
       }),
       make_error(std::string(kSessionNotFound))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new backend for each case lets the same number sign up every time and keeps one case's
    // sessions out of the next.
    Backend backend;
    const auto user = backend.sign_up("+15550100042");
    const auto caller = verify_token(backend.context(), c.token(backend, user));
    // The streamed text names the error when a token is refused against expectation. A mismatch
    // here ends the whole test, so later cases do not run.
    ASSERT_EQ(caller.ok(), c.expected.ok()) << (caller ? "accepted" : caller.error());
    if (!caller) {
      EXPECT_EQ(caller.error(), c.expected.error());
      // A refused caller has no value, so the checks below must be skipped.
      continue;
    }
    EXPECT_EQ(caller.value().role, c.expected.value());
    // Only a user's token carries an identity: for no token and for the anonymous key the user id
    // is empty and signed_in() is false.
    const bool user_token = c.expected.value() == Caller::Role::authenticated;
    EXPECT_EQ(caller.value().user_id, user_token ? user.id : "");
    EXPECT_EQ(caller.value().signed_in(), user_token);
    // Having no token is accepted as a caller too, but there is no expiry to compare.
    if (c.expected.value() != Caller::Role::none) {
      EXPECT_GT(caller.value().expires_at, epoch_seconds());
    }
  }
}

TEST(VerifyToken, ASignedOutSessionsTokensDieWithIt) {
  Backend backend;
  const auto user = backend.sign_up("+15550100042");
  const auto live = verify_token(backend.context(), user.access_token);
  ASSERT_TRUE(live);
  {
    // The block lets go of the connection before the logout request, which needs the database
    // itself.
    auto conn = backend.context().db->acquire();
    EXPECT_EQ(session_owner(*conn, live.value().session_id), user.id);
  }
  ASSERT_EQ(
      backend.call(http::verb::post, "/auth/v1/logout?scope=local", user.access_token).result(),
      http::status::no_content);
  // The token is the same string that passed above, still correctly signed, so the refusal comes
  // from the ended session.
  const auto after = verify_token(backend.context(), user.access_token);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), kSessionNotFound);
  auto conn = backend.context().db->acquire();
  EXPECT_EQ(session_owner(*conn, live.value().session_id), std::nullopt);
}

}  // namespace
}  // namespace keldrin::services
