// The program's own page in its window with a keychain it cannot use: a Secret Service that
// never answers (with-silent-secret-service.sh), or a gnome-keyring that would have to ask
// a person to create a keyring (with-keyring-that-must-prompt.sh). The keychain calls give up
// by the configured limit and the page shows its sign-in screen instead of staying blank.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <keldrin/build_settings.hpp>

#include "app_test.hpp"
#include "keldrin/config/embedded_assets.hpp"
#include "window_test.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using keldrin::test_support::page;

Clock::time_point g_loaded;

TEST(SilentKeyring, TheSignInScreenShowsWithinTheLimit) {
  const auto limit = std::chrono::milliseconds(keldrin::build_settings::keychain_answer_within_ms);
  bool signed_out = false;
  // Polled from the loop, which keeps running while the keychain is waited for.
  keldrin::test_support::spin_until(
      [&] {
        signed_out = page(
                         "return document.querySelector('input[placeholder=\"Phone number\"]') "
                         "!== null;") == true;
        return signed_out;
      },
      30);
  const auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_loaded);
  std::printf("sign-in screen %lld ms after the page loaded (limit %lld ms)\n",
              static_cast<long long>(shown.count()), static_cast<long long>(limit.count()));
  if (!signed_out) {
    std::printf("the page shows: %s\n",
                page("return document.body.innerHTML.slice(0, 400);").dump().c_str());
  }
  ASSERT_TRUE(signed_out) << "the page never left its blank start";
  // The page's reads start as it loads; after the first one gives up, the rest fail at once.
  EXPECT_LT(shown, limit + std::chrono::seconds(2));

  // Signing in cannot be remembered now: writing fails as the keychain does, and soon.
  const auto before = Clock::now();
  const auto written = page(
      "try { await window.__KELDRIN__.invoke('secure_set', { key: 'k', value: 'v' }); "
      "return 'stored'; } catch (e) { return String(e); }");
  EXPECT_LT(Clock::now() - before, limit + std::chrono::seconds(1));
  ASSERT_TRUE(written.is_string()) << written;
  EXPECT_TRUE(written.get<std::string>().starts_with("Couldn't access platform secure storage: "))
      << written;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!keldrin::test_support::init_webkit()) {
    std::fprintf(stderr, "no display: run under scripts/with-own-display.sh\n");
    return 1;
  }
  keldrin::test_support::TestAppOptions options;
  options.page_commands = true;
  options.ready = [] {
    WebKitWebView* view = keldrin::test_support::main_view();
    const bool loaded = view != nullptr && !webkit_web_view_is_loading(view);
    if (loaded) g_loaded = Clock::now();
    return loaded;
  };
  const auto run = keldrin::test_support::run_test_app(keldrin::config::embedded_assets(), options);
  if (!run) return 1;
  return run->tests != 0 ? run->tests : run->loop_status;
}
