// Quitting gives the page a bounded moment to keep its work: the menu's Quit, Ctrl+Q, SIGTERM
// and SIGINT run the page's quit handlers and end the loop once they have answered, or once the
// grace has passed when they never do; asked again meanwhile, the program quits at once. A quit
// ends a process's one application, so each case runs the real window shell in a process of its
// own (this binary with --case=<name>), which says on standard output what it saw.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "app_test.hpp"
#include "keldrin/shell/app.hpp"
#include "keldrin/shell/asset_table.hpp"
#include "window_test.hpp"

// Last: Xlib's macros (Status, Bool, None) would break the headers above.
// clang-format off
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>
// clang-format on

namespace menu_fixture {
keldrin::shell::AssetTable assets();  // tests/app/fixture, embedded at build time
}

namespace keldrin::app {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

enum class Trigger { menu, ctrl_q, sigterm, sigint, menu_then_sigterm };

// How a case must end.
enum class Ends {
  on_answer,     // once the page answered, well before the grace
  at_once,       // nothing to wait for: well before the grace
  after_grace,   // the page never answered: when the grace ran out
  on_second_ask  // asked again while waiting: then, well before the grace
};

struct Case {
  const char* name;
  const char* page;  // registers the page's quit handlers; empty: none
  Trigger trigger;
  std::optional<milliseconds> grace;  // none: the program's own
  Ends ends;
};

// The page keeps its work for a moment (kAnswerAfter), then answers.
constexpr const char* kAnswersLate = R"js(
  window.__KELDRIN__.onQuit(() => new Promise((done) => setTimeout(done, 300)));)js";
constexpr long long kAnswerAfter = 300;
constexpr const char* kNeverAnswers = R"js(
  window.__KELDRIN__.onQuit(() => new Promise(() => undefined));)js";
constexpr milliseconds kLong{60'000};  // a grace no case that ends earlier comes near

const Case kCases[] = {
    {"menu", kAnswersLate, Trigger::menu, kLong, Ends::on_answer},
    {"ctrl-q", kAnswersLate, Trigger::ctrl_q, kLong, Ends::on_answer},
    {"sigterm", kAnswersLate, Trigger::sigterm, kLong, Ends::on_answer},
    {"sigint", kAnswersLate, Trigger::sigint, kLong, Ends::on_answer},
    {"failing-handler",
     R"js(
       window.__KELDRIN__.onQuit(() => { throw new Error('a handler that fails'); });
       window.__KELDRIN__.onQuit(() => Promise.reject(new Error('and one that rejects')));
       window.__KELDRIN__.onQuit(() => new Promise((done) => setTimeout(done, 300)));)js",
     Trigger::menu, kLong, Ends::on_answer},
    {"no-handler", "", Trigger::menu, kLong, Ends::at_once},
    {"removed-handler",
     R"js(
       const remove = window.__KELDRIN__.onQuit(() => new Promise(() => undefined));
       remove();)js",
     Trigger::menu, kLong, Ends::at_once},
    {"never-answers", kNeverAnswers, Trigger::menu, std::nullopt, Ends::after_grace},
    {"page-hangs", "window.__KELDRIN__.onQuit(() => { for (;;) {} });", Trigger::sigterm,
     std::nullopt, Ends::after_grace},
    {"asked-again", kNeverAnswers, Trigger::menu_then_sigterm, kLong, Ends::on_second_ask},
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

const Case* find_case(std::string_view name) {
  for (const Case& c : kCases) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// ---- one case, in its own process ----------------------------------------------------------

// The action behind the menu's Quit item, e.g. "item-3" of "app.item-3".
std::string quit_action() {
  std::vector<GMenuModel*> pending{
      gtk_application_get_menubar(test_support::test_app().native_application())};
  while (!pending.empty()) {
    GMenuModel* model = pending.back();
    pending.pop_back();
    for (int i = 0; model != nullptr && i < g_menu_model_get_n_items(model); ++i) {
      gchar* label = nullptr;
      gchar* action = nullptr;
      g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
      g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
      const bool quit = label != nullptr && action != nullptr &&
                        std::string_view(label) == "Quit Keldrin" &&
                        std::string_view(action).starts_with("app.");
      std::string found = quit ? action + 4 : "";
      g_free(label);
      g_free(action);
      if (quit) return found;
      for (const char* link : {G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU}) {
        if (GMenuModel* inner = g_menu_model_get_item_link(model, i, link)) {
          pending.push_back(inner);
        }
      }
    }
  }
  return "";
}

void choose_quit() {
  const std::string action = quit_action();
  if (action.empty()) {
    std::fprintf(stderr, "no Quit item in the menu\n");
    return;
  }
  g_action_group_activate_action(G_ACTION_GROUP(test_support::test_app().native_application()),
                                 action.c_str(), nullptr);
}

// Ctrl+Q as a person presses it, through the X server's test extension, into the focused window.
void press_ctrl_q() {
  auto window = test_support::test_app().get_window("main");
  if (!window) return;
  GtkWidget* widget = GTK_WIDGET(window->native_window());
  if (!test_support::spin_until([widget] { return gtk_widget_get_mapped(widget) != FALSE; })) {
    std::fprintf(stderr, "the window was never shown\n");
  }
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XSetInputFocus(x, GDK_WINDOW_XID(gtk_widget_get_window(widget)), RevertToParent, CurrentTime);
  const KeyCode control = XKeysymToKeycode(x, XK_Control_L);
  const KeyCode q = XKeysymToKeycode(x, XK_q);
  XTestFakeKeyEvent(x, control, True, CurrentTime);
  XTestFakeKeyEvent(x, q, True, CurrentTime);
  XTestFakeKeyEvent(x, q, False, CurrentTime);
  XTestFakeKeyEvent(x, control, False, CurrentTime);
  XFlush(x);
}

int run_case(const Case& c) {
  std::optional<Clock::time_point> asked;
  test_support::TestAppOptions options;
  options.quit_grace = c.grace;
  options.tests = [&] {
    test_support::page(std::string(c.page) + "\nreturn null;");
    // The quit is the test; it is started from end().
    return 0;
  };
  options.end = [&] {
    asked = Clock::now();
    switch (c.trigger) {
      case Trigger::menu:
        choose_quit();
        break;
      case Trigger::ctrl_q:
        press_ctrl_q();
        break;
      case Trigger::sigterm:
        std::raise(SIGTERM);
        break;
      case Trigger::sigint:
        std::raise(SIGINT);
        break;
      case Trigger::menu_then_sigterm:
        choose_quit();
        g_timeout_add(
            100,
            +[](gpointer) -> gboolean {
              std::raise(SIGTERM);
              return G_SOURCE_REMOVE;
            },
            nullptr);
        break;
    }
  };
  const auto run = test_support::run_test_app(menu_fixture::assets(), std::move(options));
  const auto ended = Clock::now();
  if (!run || !asked) return 1;
  const auto since_asked = [&](Clock::time_point t) {
    return std::chrono::duration_cast<milliseconds>(t - *asked).count();
  };
  const json report = {{"status", run->loop_status}, {"elapsed_ms", since_asked(ended)}};
  std::printf("quit-case %s\n", report.dump().c_str());
  std::fflush(stdout);
  return 0;
}

// ---- the cases, each started from here -----------------------------------------------------

std::string g_self;

json run_in_own_process(const Case& c) {
  const std::string flag = std::string("--case=") + c.name;
  // A case whose quit never ends the program fails here instead of holding the whole test.
  gchar* argv[] = {const_cast<gchar*>("timeout"),    const_cast<gchar*>("--signal=KILL"),
                   const_cast<gchar*>("180"),        g_self.data(),
                   const_cast<gchar*>(flag.c_str()), nullptr};
  gchar* out = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  const bool spawned =
      g_spawn_sync(nullptr, argv, nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN),
                   nullptr, nullptr, &out, nullptr, &wait_status, &error);
  std::string text = out != nullptr ? out : "";
  g_free(out);
  if (!spawned) {
    ADD_FAILURE() << "cannot start the case: " << (error ? error->message : "");
    if (error != nullptr) g_error_free(error);
    return {};
  }
  EXPECT_TRUE(g_spawn_check_wait_status(wait_status, nullptr)) << c.name << ": " << text;
  const auto at = text.rfind("quit-case ");
  if (at == std::string::npos) return {};
  const auto end = text.find('\n', at);
  return json::parse(text.substr(at + 10, end - at - 10), nullptr, false);
}

class Quit : public testing::TestWithParam<Case> {};

TEST_P(Quit, GivesThePageItsMomentAndNoMore) {
  const Case& c = GetParam();
  const json seen = run_in_own_process(c);
  ASSERT_TRUE(seen.is_object()) << c.name << " said nothing";
  const auto grace = c.grace.value_or(shell::kQuitGrace).count();
  const auto elapsed = seen["elapsed_ms"].get<long long>();
  // A figure, not a check of speed: how long the quit took.
  std::printf("[ figure ] %s: the loop ended %lld ms after the quit was asked\n", c.name, elapsed);
  EXPECT_EQ(seen["status"], 0) << seen;
  switch (c.ends) {
    case Ends::on_answer:
      // The page's moment was waited for, not cut short, and its answer ended the wait.
      EXPECT_GE(elapsed, kAnswerAfter) << seen;
      EXPECT_LT(elapsed, grace) << seen;
      break;
    case Ends::at_once:
    case Ends::on_second_ask:
      EXPECT_LT(elapsed, grace) << seen;
      break;
    case Ends::after_grace:
      EXPECT_GE(elapsed, grace) << seen;
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Quit, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           std::string name = param.param.name;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace keldrin::app

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--case=")) {
      const auto* c = keldrin::app::find_case(arg.substr(7));
      if (c == nullptr) return 2;
      // The case's own tests are the quit; gtest is not run in it.
      return keldrin::app::run_case(*c);
    }
  }
  keldrin::app::g_self = argv[0];
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
