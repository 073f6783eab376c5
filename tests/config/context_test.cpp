// The application context as built into the program, and the embedded web build.
#include <gtest/gtest.h>
#include <sodium.h>

#include <keldrin/build_settings.hpp>
#include <keldrin/config/csp_text.hpp>
#include <string>

#include "keldrin/config/app_context.hpp"
#include "keldrin/config/embedded_assets.hpp"
#include "keldrin/shell/serving.hpp"

namespace {

// Builds a new context on each call, so the tests share no context object.
keldrin::shell::AppContext context() {
  return keldrin::config::build_app_context(keldrin::config::embedded_assets());
}

TEST(Context, MainWindowAndIdentity) {
  const auto ctx = context();
  EXPECT_EQ(ctx.config.product_name, "Keldrin");
  // project(VERSION) and the settings file are their one source.
  EXPECT_EQ(ctx.config.version, keldrin::build_settings::version);
  EXPECT_EQ(ctx.config.identifier, keldrin::build_settings::identifier);
  EXPECT_EQ(ctx.package.name, "Keldrin");
  EXPECT_EQ(ctx.package.version.to_string(), keldrin::build_settings::version);
  EXPECT_EQ(ctx.package.description, "Keldrin for Mac");
  EXPECT_EQ(ctx.package.package_name, "keldrin");
  EXPECT_EQ(ctx.package.authors, keldrin::build_settings::author);

  // Stops the test here if the count is wrong, since the next line indexes the first window.
  ASSERT_EQ(ctx.config.app.windows.size(), 1u);
  const auto& w = ctx.config.app.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Keldrin");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.size, (keldrin::shell::LogicalSize{1440, 900}));
  EXPECT_EQ(w.min_size, (keldrin::shell::LogicalSize{560, 600}));
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.file_drop_enabled);
  EXPECT_EQ(w.title_bar_style, keldrin::shell::TitleBarStyle::overlay);
  EXPECT_TRUE(w.hidden_title);
  // The inset is optional and is dereferenced below, so its absence has to end the test.
  ASSERT_TRUE(w.window_button_inset);
  EXPECT_EQ(w.window_button_inset->x, 16);
  EXPECT_EQ(w.window_button_inset->y, 30);
  EXPECT_EQ(w.background_color, (keldrin::shell::Rgba{10, 10, 10, 255}));
  EXPECT_EQ(w.theme, keldrin::shell::Theme::dark);  // menus drawn on the dark window
  EXPECT_TRUE(w.visible && w.focus && w.resizable && w.decorations);

  EXPECT_EQ(ctx.config.build.web_dist_dir, "../out");
  ASSERT_TRUE(ctx.config.build.dev_server_url);
  EXPECT_EQ(ctx.config.build.dev_server_url->port, 3100);
  EXPECT_EQ(ctx.config.bundle.icons.size(), 4u);
  EXPECT_FALSE(ctx.config.app.with_global_api);
  EXPECT_NE(ctx.grants, nullptr);

  // A missing updater entry makes at() throw, which fails the test instead of reading an empty
  // configuration.
  const auto& updater = ctx.config.plugins.at("updater");
  EXPECT_EQ(updater["endpoints"].size(), 1u);
  EXPECT_EQ(updater["pubkey"], std::string(keldrin::build_settings::updater_pubkey));
}

TEST(Context, PolicyHasTwelveDirectivesInOrderWithTheSettingsHosts) {
  const std::string csp(keldrin::config::content_security_policy);
  // Ties the context to the constant, so the checks below on csp hold for the policy the context
  // carries.
  EXPECT_EQ(context().config.app.security.csp, csp);
  std::vector<std::string> names;
  // Cuts the policy at each "; " and keeps the text up to the first space as the name. For
  // "img-src a; base-uri b" the first end is 9 and the next start 11. The last directive has no
  // separator, so end becomes the size and start passes it, ending the loop. A directive without
  // sources, unless last, would keep its semicolon in the name and fail the comparison.
  for (std::size_t start = 0; start < csp.size();) {
    std::size_t end = csp.find("; ", start);
    if (end == std::string::npos) end = csp.size();
    names.push_back(csp.substr(start, csp.find(' ', start) - start));
    start = end + 2;
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src",
                                      "media-src", "connect-src", "font-src", "worker-src",
                                      "object-src", "frame-src", "base-uri", "form-action"}));
  const std::string backend(keldrin::build_settings::backend_url);
  const std::string socket(keldrin::build_settings::backend_socket_url);
  // The closing space makes the socket address a whole source: a longer address that merely begins
  // with it does not match. It also means at least one more source must follow.
  EXPECT_NE(csp.find("connect-src 'self' ipc://localhost http://ipc.localhost blob: " + backend +
                     " " + socket + " "),
            std::string::npos);
  // This is a substring search, so it rules out 'wasm-unsafe-eval' as well.
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

TEST(Context, DefaultIconIsTheRoundedEmblem) {
  const auto& icon = keldrin::config::default_window_icon();
  // 32 by 32 pixels at four bytes each make 4096. The size must hold before the lookups below
  // index into the data.
  ASSERT_EQ(icon.size(), 4096u);
  // Pixels lie row by row from the top left, with alpha as the fourth byte: pixel(4, 16) starts at
  // (16 * 32 + 4) * 4 = 2064.
  auto pixel = [&](int x, int y) { return &icon[static_cast<std::size_t>(y * 32 + x) * 4]; };
  EXPECT_EQ(pixel(0, 0)[3], 0);     // transparent corner
  EXPECT_EQ(pixel(31, 31)[3], 0);   // transparent corner
  EXPECT_EQ(pixel(4, 16)[3], 255);  // inside the square, left of the glyph
  EXPECT_EQ(pixel(4, 16)[0], 35);
  EXPECT_EQ(pixel(4, 16)[1], 34);
  EXPECT_EQ(pixel(4, 16)[2], 29);
  EXPECT_EQ(pixel(11, 16)[0], 255);  // on the glyph's stem: white
}

// The real web build, as embedded into the program.
TEST(EmbeddedPage, HoldsThePagesAndHashesEveryScript) {
  // sodium_init returns 1 when the library is already initialised, so only a negative result is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  const auto table = keldrin::config::embedded_assets();
  for (const char* key : {"/index.html", "/404.html", "/_not-found.html"}) {
    EXPECT_NE(table.find(key), nullptr) << key;
  }
  // Compares addresses, not contents: both keys must refer to the same stored bytes, so the page
  // is embedded once.
  EXPECT_EQ(table.find("/404.html")->compressed.data(),
            table.find("/_not-found.html")->compressed.data());
  std::size_t scripts = 0;
  for (const auto& file : table.files) {
    if (!file.key.ends_with(".js")) continue;
    ++scripts;
    // The hash is taken over what get returns, not over the compressed field, because a browser
    // checks a script's hash against the script itself.
    const std::string bytes = table.get(file.key).value();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The length macro counts the terminating NUL: 32 digest bytes give 44 characters, so the
    // buffer has 45. That NUL lets the text be turned into a string below.
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    // The single quotes belong to the source expression; a policy does not recognise a hash
    // without them.
    const std::string source = "'sha256-" + std::string(b64) + "'";
    EXPECT_NE(
        std::find(table.global_script_hashes.begin(), table.global_script_hashes.end(), source),
        table.global_script_hashes.end())
        << file.key;
  }
  // With every script's hash found above, equal counts rule out left-over hashes, provided no two
  // scripts have the same bytes.
  EXPECT_EQ(table.global_script_hashes.size(), scripts);
  EXPECT_TRUE(std::is_sorted(table.global_script_hashes.begin(), table.global_script_hashes.end()));

  const std::string not_found = table.get("/404.html").value();
  // The embedded copy must still hold the placeholder; the nonce is looked for in a served
  // response, in the next test.
  EXPECT_NE(not_found.find(keldrin::shell::style_nonce_placeholder), std::string::npos);
  const std::string index = table.get("/index.html").value();
  EXPECT_NE(index.find("data-keldrin-drag-region"), std::string::npos);
  EXPECT_NE(index.find("<title>Keldrin</title>"), std::string::npos);
  EXPECT_NE(index.find("noindex, nofollow"), std::string::npos);
}

TEST(EmbeddedPage, NotFoundPageIsServedWithANonceAndTheFullPolicy) {
  const auto ctx = context();
  // The address has no .html ending, so serving has to map the path to a stored page by itself.
  auto r = keldrin::shell::serve_asset(ctx.assets, ctx.config.app.security.csp,
                                       "keldrin://localhost/404");
  ASSERT_TRUE(r.ok());
  const auto policy = r.value().header("Content-Security-Policy");
  // The match stops right after the nonce prefix because the test does not know the value that
  // follows.
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline' 'nonce-"), std::string_view::npos);
  EXPECT_NE(r.value().body.find("This page could not be found."), std::string::npos);
}

}  // namespace
