// Serving the private origin from an AssetTable: lookups and fallbacks, the policy with
// its hashes and nonces, content types, and hostile request paths.
#include "keldrin/shell/serving.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <keldrin/config/csp_text.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fixture {
// The table behind the Serving tests. The PageWords test uses the function of the same name in
// words_fixture, whose index page contains the words to be replaced.
keldrin::shell::AssetTable assets();
}
namespace words_fixture {
keldrin::shell::AssetTable assets();
}

namespace {

using keldrin::Result;
using keldrin::shell::AssetResponse;
using keldrin::shell::serve_asset;

// Passed to serve_asset as the stored policy, and also the baseline that the served policy is
// compared with.
const std::string kPolicy(keldrin::config::content_security_policy);

// Builds a hash source as a policy writes it, single quotes included. The encoded length counts
// the terminating zero: 32 digest bytes give 44 characters with padding, so the buffer holds 45
// and the string constructor stops at the last one.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// Splits on any run of whitespace, so no empty word is produced and blank text gives an empty
// vector.
std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The sources of `directive` in a served policy, or nullopt when it is absent.
std::optional<std::vector<std::string>> sources(std::string_view policy,
                                                std::string_view directive) {
  std::size_t start = 0;
  while (start < policy.size()) {
    // Directives are separated by "; ". The last one has no separator, so its end is the end of
    // the text, and start then moves past the size and stops the loop. In "a x; b y" the pieces
    // are "a x" at 0 and "b y" at 5.
    std::size_t end = policy.find("; ", start);
    if (end == std::string_view::npos) end = policy.size();
    auto parts = words(policy.substr(start, end - start));
    if (!parts.empty() && parts[0] == directive) {
      // The directive's name is left out. A directive without sources gives an empty vector, which
      // callers can tell from nullopt.
      return std::vector<std::string>(parts.begin() + 1, parts.end());
    }
    start = end + 2;
  }
  return std::nullopt;
}

// Requests through the default nonce source. A failure is recorded without ending the test, and
// the empty response lets the caller's own expectations run instead of reading a value that is not
// there.
AssetResponse serve(std::string_view uri) {
  auto r = serve_asset(fixture::assets(), kPolicy, uri);
  EXPECT_TRUE(r.ok()) << uri;
  return r.ok() ? std::move(r).value() : AssetResponse{};
}

// The uncompressed bytes of a file that must exist in the fixture, used as the expected body.
std::string decoded(std::string_view key) {
  return fixture::assets().get(key).value();
}

class Serving : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. sodium_init returns 0 on the first success, 1
  // when the library is already initialised and -1 on failure, so anything from 0 up is accepted.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

struct Case {
  const char* uri;
  const char* key;  // the file whose bytes must be served
  const char* type;
  bool policy;
};

// Query and fragment are cut off, percent escapes are decoded ("%5F" is "_") and a trailing slash
// is ignored. A path naming a directory finds its index.html, but "a_b" does not find a_b.txt. A
// path that matches nothing gets the index page with status 200, not 404.
TEST_F(Serving, AnswersEachRequestFromTheRightFile) {
  const Case cases[] = {
      {"keldrin://localhost", "/index.html", "text/html", true},
      {"keldrin://localhost/", "/index.html", "text/html", true},
      {"keldrin://localhost/index.html", "/index.html", "text/html", true},
      {"keldrin://localhost/index.html/", "/index.html", "text/html", true},
      {"keldrin://localhost/index.html?tab=2#top", "/index.html", "text/html", true},
      {"keldrin://localhost/?q=1", "/index.html", "text/html", true},
      {"keldrin://localhost/no/such/page", "/index.html", "text/html", true},
      {"keldrin://localhost/missing.js", "/index.html", "text/html", true},
      {"keldrin://localhost/docs", "/docs/index.html", "text/html", true},
      {"keldrin://localhost/docs/", "/docs/index.html", "text/html", true},
      {"keldrin://localhost/a%5Fb.txt", "/a_b.txt", "text/plain", false},
      {"keldrin://localhost/a_b", "/index.html", "text/html", true},
      {"keldrin://localhost/assets/app.js", "/assets/app.js", "text/javascript", false},
      {"keldrin://localhost/assets/app.js?v=3", "/assets/app.js", "text/javascript", false},
      {"keldrin://localhost/assets/font.woff2", "/assets/font.woff2", "application/font-woff",
       false},
      {"keldrin://localhost/assets/pixel.png", "/assets/pixel.png", "image/png", false},
      {"keldrin://localhost/_not-found.html", "/_not-found.html", "text/html", true},
      // Another origin's address has no path here: the index page.
      {"https://example.invalid/assets/app.js", "/index.html", "text/html", true},
      {"", "/index.html", "text/html", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    const AssetResponse r = serve(c.uri);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), c.type);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "keldrin://localhost");
    // An empty header value counts as no policy, so this checks both sides: pages must carry one
    // and other files must not.
    EXPECT_EQ(!r.header("Content-Security-Policy").empty(), c.policy);
    // Bodies are compared byte for byte only where nothing is substituted. Other pages may hold
    // nonce placeholders, which change with each request.
    if (!c.policy) {
      EXPECT_EQ(r.body, decoded(c.key));
    }
    // The view makes this a comparison of text; two const char pointers would be compared by
    // address.
    if (c.policy && std::string_view(c.key) == "/index.html") {
      EXPECT_EQ(r.body, decoded("/index.html"));  // no placeholder: the page as stored
    }
  }
}

// The path is only a key to look up, so dot segments are not resolved: "/assets/../a_b.txt" must
// give the index page and not the text file. Broken escapes, a zero byte, invalid UTF-8 and very
// long paths end in the same fallback. The last string passes its length, 20 characters of prefix
// plus 3 raw bytes.
TEST_F(Serving, HostilePathsAreAnsweredFromTheTableOnly) {
  const std::string cases[] = {
      "keldrin://localhost/%FF%FE%C0",
      "keldrin://localhost/../../../../etc/passwd",
      "keldrin://localhost/%2e%2e/%2e%2e/etc/passwd",
      "keldrin://localhost/assets/../a_b.txt",
      "keldrin://localhost/%",
      "keldrin://localhost/%zz%4",
      "keldrin://localhost/%00index.html",
      "keldrin://localhost//index.html",
      "keldrin://localhost/" + std::string(200'000, 'a'),
      "keldrin://localhost/" + std::string(1'000, '/'),
      std::string("keldrin://localhost/\xff\xfe\x80", 23),
  };
  for (const std::string& uri : cases) {
    // Cuts the trace so that a failure on the 200,000 character path stays readable.
    SCOPED_TRACE(uri.substr(0, 60));
    const AssetResponse r = serve(uri);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html");
    EXPECT_EQ(r.body, decoded("/index.html"));
  }
}

TEST_F(Serving, NotFoundPageGetsAFreshStyleNonceEachTime) {
  // Kept across all four requests, which reach the same page by three spellings, so a number drawn
  // twice is noticed even between different addresses.
  std::set<std::string> seen;
  for (const char* uri : {"keldrin://localhost/404", "keldrin://localhost/404.html",
                          "keldrin://localhost/404/", "keldrin://localhost/404"}) {
    SCOPED_TRACE(uri);
    const AssetResponse r = serve(uri);
    ASSERT_EQ(r.header("Content-Type"), "text/html");
    const auto style = sources(r.header("Content-Security-Policy"), "style-src");
    ASSERT_TRUE(style);
    // The two stored sources plus one nonce at the end. Fatal, because the next lines index into
    // the list.
    ASSERT_EQ(style->size(), 3u);
    EXPECT_EQ((*style)[0], "'self'");
    EXPECT_EQ((*style)[1], "'unsafe-inline'");
    const std::string& nonce = (*style)[2];
    ASSERT_EQ(nonce.rfind("'nonce-", 0), 0u);
    // Strips the opening quote with "nonce-" (7 characters) and the closing quote: "'nonce-42'"
    // has 10 characters, so 10 - 8 leaves the 2 of "42".
    const std::string number = nonce.substr(7, nonce.size() - 8);
    ASSERT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos);
    // The number is plain decimal without leading zeros; zero itself is a valid draw.
    EXPECT_TRUE(number == "0" || number[0] != '0');
    // Header and body must carry the same number. Browsers ignore 'unsafe-inline' once a nonce is
    // listed, so a style element with a different number would be refused.
    EXPECT_NE(r.body.find("nonce=\"" + number + "\""), std::string::npos);
    EXPECT_EQ(r.body.find("__KELDRIN_STYLE_NONCE__"), std::string::npos);
    EXPECT_TRUE(seen.insert(number).second) << "nonce reused: " << number;
  }
}

TEST_F(Serving, EveryPlaceholderGetsItsOwnNonceInItsDirective) {
  // The increment comes before the return, so the first draw is 42. A predictable source makes the
  // order of the draws visible in the page.
  std::uint64_t next = 41;
  auto counting = [&]() -> Result<std::uint64_t> { return ++next; };
  auto r = serve_asset(fixture::assets(), kPolicy, "keldrin://localhost/nonces", counting);
  ASSERT_TRUE(r.ok());
  const auto& page = r.value();
  // Script placeholders are drawn first, then style ones, each in document order.
  EXPECT_NE(page.body.find("<script nonce=\"42\">"), std::string::npos);
  EXPECT_NE(page.body.find("<style nonce=\"43\">a{}</style>"), std::string::npos);
  EXPECT_NE(page.body.find("<style nonce=\"44\">b{}</style>"), std::string::npos);
  const auto policy = page.header("Content-Security-Policy");
  const auto script = sources(policy, "script-src").value();
  // Only a lower bound, since script hashes may follow the nonce. The nonce has to come directly
  // after the stored 'self'.
  ASSERT_GE(script.size(), 2u);
  EXPECT_EQ(script[0], "'self'");
  EXPECT_EQ(script[1], "'nonce-42'");
  const auto style = sources(policy, "style-src").value();
  // Compared as a whole: style-src receives nonces but no hashes, so nothing else may follow.
  EXPECT_EQ(style,
            (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-43'", "'nonce-44'"}));
}

TEST_F(Serving, PagesAdmitExactlyTheGlobalHashesAndTheirOwnInlineHashes) {
  const auto table = fixture::assets();
  for (const char* key : {"/index.html", "/404.html", "/_not-found.html", "/docs/index.html"}) {
    SCOPED_TRACE(key);
    const auto r = serve(std::string("keldrin://localhost") + key);
    const auto script = sources(r.header("Content-Security-Policy"), "script-src").value();
    std::vector<std::string> expected{"'self'"};
    // The table gives the hashes for a page in the order the policy lists them. Comparing complete
    // vectors catches an extra, a missing or a moved source.
    for (auto h : table.script_hashes_for(key)) expected.emplace_back(h);
    EXPECT_EQ(script, expected);
    // None of these pages has a script placeholder. The 404 page does receive a nonce, but that
    // belongs in style-src and must not leak into script-src.
    for (const auto& s : script) EXPECT_EQ(s.find("nonce"), std::string::npos);
  }
  // The index page's two inline scripts with text, in document order; the empty one and
  // the one with a src do not count.
  const auto index = table.script_hashes_for("/index.html");
  // The global hashes come first and the page's own two last, so those are read from the back.
  // Fatal, because a shorter list would make the index below wrap around.
  ASSERT_EQ(index.size(), table.global_script_hashes.size() + 2);
  EXPECT_EQ(index[index.size() - 2], sha256_source("self.__queue=self.__queue||[]"));
  EXPECT_EQ(index.back(), sha256_source("self.__queue.push([1,\"payload\"])"));
}

TEST_F(Serving, GlobalHashesAreThoseOfTheScriptFilesInByteOrder) {
  const auto table = fixture::assets();
  std::vector<std::string> expected;
  for (const auto& file : table.files) {
    // Hashes cover the decoded bytes, which are what the browser receives and checks, not the
    // compressed ones.
    if (file.key.ends_with(".js")) expected.push_back(sha256_source(table.get(file.key).value()));
  }
  // Only the expected list is sorted, so the table must already be in order. All entries share the
  // same prefix, so the order is that of the base64 text.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(std::vector<std::string>(table.global_script_hashes.begin(),
                                     table.global_script_hashes.end()),
            expected);
  // Guards against two empty lists comparing equal.
  EXPECT_EQ(expected.size(), 2u);
}

TEST_F(Serving, IdenticalFilesShareOneStoredCopy) {
  const auto table = fixture::assets();
  const auto* a = table.find("/404.html");
  const auto* b = table.find("/_not-found.html");
  ASSERT_TRUE(a && b);
  // Compares addresses, not contents: two separate copies of equal bytes would fail here.
  EXPECT_EQ(a->compressed.data(), b->compressed.data());
  EXPECT_EQ(table.find("/404.HTML"), nullptr);  // exact bytes, no case folding
}

TEST_F(Serving, PolicyKeepsTheStoredDirectivesAroundTheExtendedOnes) {
  const auto r = serve("keldrin://localhost/");
  const auto policy = r.header("Content-Security-Policy");
  const std::vector<std::string> names{"default-src", "script-src",  "style-src", "img-src",
                                       "media-src",   "connect-src", "font-src",  "worker-src",
                                       "object-src",  "frame-src",   "base-uri",  "form-action"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const auto served = sources(policy, name);
    ASSERT_TRUE(served);
    // The index page adds its hashes to script-src, so that directive differs from the stored one.
    // style-src stays in the comparison because this page has no style placeholder and draws no
    // nonce.
    if (name != "script-src") {
      EXPECT_EQ(served, sources(kPolicy, name));
    }
  }
}

// With no index page to fall back on, the answer is still a successful result that carries status
// 500, not an error. The body shows the path after normalising: outer slashes removed ("/x/y/"
// becomes "x/y"), escapes decoded ("%41%42" becomes "AB"), and an empty path turned into
// index.html.
TEST(ServingFailures, NoFileAtAllIsA500WithTheNormalisedPath) {
  const keldrin::shell::AssetTable empty{};
  for (const auto& [uri, body] : std::vector<std::pair<std::string, std::string>>{
           {"keldrin://localhost/x/y/", "asset not found: x/y"},
           {"keldrin://localhost", "asset not found: index.html"},
           {"keldrin://localhost/%41%42", "asset not found: AB"}}) {
    auto r = serve_asset(empty, kPolicy, uri);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().status, 500);
    EXPECT_EQ(r.value().header("Content-Type"), "text/plain");
    EXPECT_EQ(r.value().header("Access-Control-Allow-Origin"), "keldrin://localhost");
    EXPECT_EQ(r.value().body, body);
  }
}

TEST(ServingFailures, AFailingEntropySourceFailsOnlyResponsesThatNeedANonce) {
  auto broken = []() -> Result<std::uint64_t> {
    return keldrin::make_error("failed to get random bytes");
  };
  auto page = serve_asset(fixture::assets(), kPolicy, "keldrin://localhost/404", broken);
  ASSERT_FALSE(page.ok());
  EXPECT_EQ(page.error(), "failed to get random bytes");
  // The same broken source does no harm here, because the index page has no placeholder and never
  // asks for a number. The error above is passed on with its text unchanged.
  EXPECT_TRUE(serve_asset(fixture::assets(), kPolicy, "keldrin://localhost/", broken).ok());
}

// The program's words go into pages only, at each occurrence, and only with plain values.
TEST(PageWords, ReplaceEachOccurrenceInPagesOnly) {
  using keldrin::shell::PageWords;
  const auto table = words_fixture::assets();
  // A constant nonce lets the whole body be predicted; freshness is tested elsewhere.
  const auto fixed = []() -> Result<std::uint64_t> { return 7; };
  const auto replaced = [](std::string text, const std::string& word, const std::string& value) {
    for (std::size_t at = 0; (at = text.find(word, at)) != std::string::npos;) {
      text.replace(at, word.size(), value);
      // Continues after the inserted value. Refused words are expected to stay, so here a word is
      // often replaced by itself, and searching again from the same place would never end.
      at += value.size();
    }
    return text;
  };
  const std::string stored = table.get("/index.html").value();
  // Without the word in the stored page, the cases below would pass with nothing replaced.
  ASSERT_NE(stored.find("__KELDRIN_SESSION__"), std::string::npos);
  // Builds the expected page from the stored one: the style placeholder becomes 7, then each word
  // becomes what the case says. Passing a word as its own value means it is expected to stay.
  const auto page = [&](const std::string& session, const std::string& other) {
    return replaced(
        replaced(replaced(stored, "__KELDRIN_STYLE_NONCE__", "7"), "__KELDRIN_SESSION__", session),
        "__KELDRIN_OTHER__", other);
  };
  struct WordCase {
    PageWords words;
    std::string session;  // what the session word reads as served
    std::string other;
  };
  // Each pair is judged alone, so a refused value does not stop the next word from being replaced.
  // The whole value has to fit the rule: a final newline, one capital or an empty value is enough
  // to refuse it. An empty word is skipped, since it would match at every position.
  const WordCase cases[] = {
      {{}, "__KELDRIN_SESSION__", "__KELDRIN_OTHER__"},
      {{{"__KELDRIN_SESSION__", "stored"}}, "stored", "__KELDRIN_OTHER__"},
      {{{"__KELDRIN_SESSION__", "none"}, {"__KELDRIN_OTHER__", "x-1"}}, "none", "x-1"},
      {{{"__KELDRIN_SESSION__", "unknown"}}, "unknown", "__KELDRIN_OTHER__"},
      // Anything but lower-case letters, digits and "-" could add markup: refused, and the
      // word stays as written (a page reads it as not known).
      {{{"__KELDRIN_SESSION__", "\"><script>alert(1)</script>"}, {"__KELDRIN_OTHER__", "ok"}},
       "__KELDRIN_SESSION__",
       "ok"},
      {{{"__KELDRIN_SESSION__", "Stored"}}, "__KELDRIN_SESSION__", "__KELDRIN_OTHER__"},
      {{{"__KELDRIN_SESSION__", "a b"}}, "__KELDRIN_SESSION__", "__KELDRIN_OTHER__"},
      {{{"__KELDRIN_SESSION__", "stored\n"}}, "__KELDRIN_SESSION__", "__KELDRIN_OTHER__"},
      {{{"__KELDRIN_SESSION__", "\xC3\xA9"}}, "__KELDRIN_SESSION__", "__KELDRIN_OTHER__"},
      {{{"__KELDRIN_SESSION__", ""}}, "__KELDRIN_SESSION__", "__KELDRIN_OTHER__"},
      {{{"", "stored"}, {"__KELDRIN_SESSION__", "none"}}, "none", "__KELDRIN_OTHER__"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.empty() ? "no words" : c.words[0].word + "=" + c.words[0].value);
    // The last address reaches the index page through the fallback, which must replace words just
    // as a direct request does.
    for (const char* uri : {"keldrin://localhost/", "keldrin://localhost/index.html",
                            "keldrin://localhost/no/such/page"}) {
      const auto r = serve_asset(table, kPolicy, uri, fixed, c.words);
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value().body, page(c.session, c.other)) << uri;
      // The policy's nonces are still drawn for the same page.
      EXPECT_NE(r.value().body.find("<style nonce=\"7\">"), std::string::npos);
      EXPECT_NE(r.value().header("Content-Security-Policy").find("'nonce-7'"), std::string::npos);
    }
    // Scripts, style sheets and other files go out as stored, words and all.
    for (const char* key : {"/app.js", "/style.css", "/data.txt"}) {
      const auto r =
          serve_asset(table, kPolicy, std::string("keldrin://localhost") + key, fixed, c.words);
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value().body, table.get(key).value()) << key;
      // Shows that the file really contains the word, so the equality above proves it was left
      // alone and not merely absent.
      EXPECT_NE(r.value().body.find("__KELDRIN_SESSION__"), std::string::npos) << key;
    }
  }
  // The served page for one case, spelt out, so the rule above is not only checked against
  // itself: every whole occurrence, side by side, and a word cut short left alone.
  const auto r = serve_asset(table, kPolicy, "keldrin://localhost/", fixed,
                             {{"__KELDRIN_SESSION__", "stored"}});
  ASSERT_TRUE(r.ok());
  // Only the session word is supplied here, so the other one has to appear as written.
  EXPECT_NE(r.value().body.find("<html data-session=\"stored\" data-other=\"__KELDRIN_OTHER__\">"),
            std::string::npos);
  EXPECT_NE(r.value().body.find("<p>storedstored __KELDRIN_SESSION</p>"), std::string::npos);
}

TEST(ContentType, LeadingBytesComeBeforeTheExtension) {
  struct TypeCase {
    const char* path;
    // A std::string, because some samples contain zero bytes and need an explicit length: 4 + 4 =
    // 8 for the icon and 4 + 8 = 12 for the video.
    std::string bytes;
    const char* type;
  };
  // The PNG signature decides although the name says .bin, but a .svg name wins over bytes that
  // begin with "wOF2". An unknown or missing extension gives text/html. The video literal is split
  // in two because the "f" of "ftyp" is a hex digit and would otherwise be read as part of the
  // \x18 escape.
  const TypeCase cases[] = {
      {"x.bin", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"x.css", "body{}", "text/css"},
      {"x.mjs", "export {}", "text/javascript"},
      {"x.json", "{}", "application/json"},
      {"x.jsonld", "{}", "application/ld+json"},
      {"x.svg", "wOF2 but an svg name", "image/svg+xml"},
      {"x.ico", std::string("\0\0\1\0rest", 8), "image/vnd.microsoft.icon"},
      {"x.unknown", "text", "text/html"},
      {"noextension", "text", "text/html"},
      {"x.txt", "plain", "text/plain"},
      {"x.mp4",
       std::string("\0\0\0\x18"
                   "ftypmp42",
                   12),
       "video/mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keldrin::shell::content_type_for(c.path, c.bytes), c.type) << c.path;
  }
}

}  // namespace
