// The program's menu, window lifecycle and page-facing commands in the real window shell:
// one application runs for the whole binary (a process registers its application once), the
// tests run inside its event loop, and at the end the hidden window's application is quit
// from its menu and must end with status 0.
#include "keldrin/app/lifecycle.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <keldrin/build_settings.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app_test.hpp"
#include "keldrin/shell/asset_table.hpp"
#include "window_test.hpp"

namespace menu_fixture {
keldrin::shell::AssetTable assets();  // tests/app/fixture, embedded at build time
}

namespace keldrin::app {
namespace {

using nlohmann::json;

using test_support::page;
using test_support::test_app;

template <class Pred>
bool wait_for(Pred done, int seconds = 60) {
  return test_support::spin_until(done, seconds);
}

shell::Window main_window() {
  auto window = test_app().get_window("main");
  EXPECT_TRUE(window.has_value());
  return *window;
}

// What a page call answers: {"ok": value} or {"err": text}.
json call(const std::string& command, const json& args = json::object()) {
  return page("try { return { ok: await window.__KELDRIN__.invoke(" + json(command).dump() + ", " +
              args.dump() + ") }; } catch (e) { return { err: String(e) }; }");
}

json refusal(const std::string& command) {
  return json{{"err", "Command " + command + " not allowed by ACL"}};
}

bool page_loaded() {
  WebKitWebView* view = test_support::main_view();
  const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  return view != nullptr && !webkit_web_view_is_loading(view) && uri != nullptr &&
         std::string_view(uri).starts_with("keldrin://localhost");
}

// The action behind a label of the installed menubar, e.g. "app.item-0".
std::string action_for(const std::string& label) {
  std::vector<GMenuModel*> pending{gtk_application_get_menubar(test_app().native_application())};
  while (!pending.empty()) {
    GMenuModel* model = pending.back();
    pending.pop_back();
    if (model == nullptr) continue;
    for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
      gchar* text = nullptr;
      gchar* action = nullptr;
      g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &text);
      g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
      const bool match = text != nullptr && action != nullptr && label == text;
      std::string found = match ? action : "";
      g_free(text);
      g_free(action);
      if (match) return found;
      for (const char* link : {G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU}) {
        if (GMenuModel* inner = g_menu_model_get_item_link(model, i, link)) {
          pending.push_back(inner);
          g_object_unref(inner);  // its parent keeps it
        }
      }
    }
  }
  return {};
}

void activate(const std::string& label) {
  const std::string action = action_for(label);
  ASSERT_TRUE(action.starts_with("app.")) << label;
  g_action_group_activate_action(G_ACTION_GROUP(test_app().native_application()),
                                 action.c_str() + 4, nullptr);
}

// The labels of the application submenu, sections separated by "-".
std::vector<std::string> application_submenu() {
  std::vector<std::string> labels;
  GMenuModel* bar = gtk_application_get_menubar(test_app().native_application());
  if (bar == nullptr || g_menu_model_get_n_items(bar) == 0) return labels;
  GMenuModel* submenu = g_menu_model_get_item_link(bar, 0, G_MENU_LINK_SUBMENU);
  if (submenu == nullptr) return labels;
  for (int s = 0; s < g_menu_model_get_n_items(submenu); ++s) {
    GMenuModel* section = g_menu_model_get_item_link(submenu, s, G_MENU_LINK_SECTION);
    if (section == nullptr) continue;
    if (s > 0) labels.emplace_back("-");
    for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
      gchar* text = nullptr;
      g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_LABEL, "s", &text);
      labels.emplace_back(text != nullptr ? text : "?");
      g_free(text);
    }
    g_object_unref(section);
  }
  g_object_unref(submenu);
  return labels;
}

bool visible() {
  return main_window().is_visible().value();
}

TEST(Menu, ApplicationSubmenuHasSignOutBetweenSeparatorsBeforeQuit) {
  // The system services submenu has nothing to hold on this desktop, and there is no hiding
  // other programs' windows, so neither is drawn.
  EXPECT_EQ(application_submenu(),
            (std::vector<std::string>{"About Keldrin", "-", "Hide Keldrin", "-", "Sign Out", "-",
                                      "Quit Keldrin"}));
  gchar** accels = gtk_application_get_accels_for_action(test_app().native_application(),
                                                         action_for("Sign Out").c_str());
  EXPECT_EQ(g_strv_length(accels), 0u);
  g_strfreev(accels);
}

TEST(Menu, SignOutDeliversOneNullPayloadEventPerActivationToAListeningPage) {
  const json listener = page(R"js(
    window.signOuts = [];
    const id = window.__KELDRIN__.transformCallback((e) => window.signOuts.push(e));
    window.signOutListener = await window.__KELDRIN__.invoke('plugin:event|listen',
        { event: 'menu-sign-out', handler: id });
    return window.signOutListener;)js");
  ASSERT_TRUE(listener.is_number()) << listener;

  activate("Sign Out");
  activate("Sign Out");
  // Deliveries run in the page before any later script of ours.
  const json expected = {{"event", "menu-sign-out"}, {"id", listener}, {"payload", nullptr}};
  EXPECT_EQ(page("return window.signOuts;"), json::array({expected, expected}));

  EXPECT_EQ(call("plugin:event|unlisten", {{"event", "menu-sign-out"}, {"eventId", listener}}),
            json({{"ok", nullptr}}));
  activate("Sign Out");
  EXPECT_EQ(page("return window.signOuts.length;"), 2);
  EXPECT_TRUE(visible());
}

TEST(Events, PagesEmitToListenersAndToOneWindow) {
  page(R"js(
    window.heard = [];
    const id = window.__KELDRIN__.transformCallback((e) => window.heard.push(e.payload));
    await window.__KELDRIN__.invoke('plugin:event|listen', { event: 'ping', handler: id });
    return null;)js");
  EXPECT_EQ(call("plugin:event|emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(call("plugin:event|emit_to", {{"target", "main"}, {"event", "ping"}, {"payload", 2}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(call("plugin:event|emit", {{"event", "other"}, {"payload", 3}}),
            json({{"ok", nullptr}}));
  EXPECT_EQ(page("return window.heard;"), json::array({{{"n", 1}}, 2}));
  EXPECT_EQ(call("plugin:event|emit_to", {{"target", "nowhere"}, {"event", "ping"}}),
            json({{"err", "window not found: nowhere"}}));
  EXPECT_TRUE(call("plugin:event|listen", {{"event", "bad name"}, {"handler", 1}}).contains("err"));
}

TEST(Events, ReloadedPageDoesNotReceiveItsPredecessorsEvents) {
  page(R"js(
    const id = window.__KELDRIN__.transformCallback(() => {});
    await window.__KELDRIN__.invoke('plugin:event|listen', { event: 'stale', handler: id });
    return null;)js");
  webkit_web_view_reload(main_window().native_web_view());
  ASSERT_TRUE(wait_for([] { return page_loaded(); }));
  page(R"js(
    window.got = [];
    window.__KELDRIN__.transformCallback((e) => window.got.push(e));  // takes the old id
    return null;)js");
  ASSERT_TRUE(test_app().emit("stale", 1).ok());
  EXPECT_EQ(page("return window.got;"), json::array());
}

TEST(Commands, AdmitsGrantedCommandsAndRefusesTheRest) {
  struct Case {
    std::string command;
    json args;
    json answer;
  };
  const std::vector<Case> cases = {
      // What the page reports as its app_version: project(VERSION), through the shell.
      {"plugin:app|version", json::object(), {{"ok", keldrin::build_settings::version}}},
      {"plugin:app|name", json::object(), {{"ok", "Keldrin"}}},
      {"plugin:window|title", json::object(), {{"ok", "Keldrin"}}},
      {"plugin:window|is_visible", json::object(), {{"ok", true}}},
      {"plugin:window|get_all_windows", json::object(), {{"ok", {"main"}}}},
      {"plugin:window|set_size",
       {{"value", {{"Logical", {{"width", 10}, {"height", 10}}}}}},
       refusal("plugin:window|set_size")},
      {"plugin:process|exit", {{"code", 3}}, refusal("plugin:process|exit")},
      {"plugin:log|log", {{"level", 1}, {"message", "x"}}, refusal("plugin:log|log")},
      {"plugin:app|app_hide", json::object(), refusal("plugin:app|app_hide")},
      {"plugin:window|activity_name",
       json::object(),
       {{"err", "Command plugin:window|activity_name is not supported on this platform"}}},
      {"plugin:tray|new",
       json::object(),
       {{"err", "Command plugin:tray|new is not supported on this platform"}}},
      {"nope", json::object(), {{"err", "Command nope not found"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command;

  // The program's own command needs no grant: it runs, whatever the store answers.
  const json stored = call("secure_get", {{"key", "menu-test-key"}});
  EXPECT_NE(stored, refusal("secure_get"));
  EXPECT_TRUE(call("plugin:window|inner_size").at("ok").contains("width"));
}

TEST(Commands, MinimumSizeFromThePageHoldsAgainstAResize) {
  GtkWindow* native = main_window().native_window();
  // The page's area: the window may also hold the menubar above it.
  GtkWidget* view = GTK_WIDGET(main_window().native_web_view());
  ASSERT_EQ(call("plugin:window|set_min_size",
                 {{"label", "main"}, {"value", {{"Logical", {{"width", 900}, {"height", 700}}}}}}),
            json({{"ok", {{"width", 900}, {"height", 700}}}}));
  gtk_window_resize(native, 400, 300);
  int width = 0;
  int height = 0;
  EXPECT_TRUE(wait_for([&] {
    width = gtk_widget_get_allocated_width(view);
    height = gtk_widget_get_allocated_height(view);
    return width == 900 && height == 700;
  })) << width
      << "x" << height;
  // Larger sizes are still allowed.
  gtk_window_resize(native, 1000, 800);
  EXPECT_TRUE(wait_for([&] {
    width = gtk_widget_get_allocated_width(view);
    return width == 1000;
  })) << width;
  EXPECT_EQ(call("plugin:window|set_min_size",
                 {{"value", {{"Logical", {{"width", 560}, {"height", 600}}}}}}),
            json({{"ok", {{"width", 560}, {"height", 600}}}}));
  EXPECT_TRUE(call("plugin:window|set_min_size", {{"value", {{"Logical", {{"width", -1}}}}}})
                  .contains("err"));
}

// A minimum past the display would make a window larger than the screen, whose surfaces cost
// gigabytes in both processes; past the largest window GDK can make, the web process dies.
TEST(Commands, MinimumSizeIsKeptToTheDisplayAndRefusedPastAnyWindow) {
  GtkWindow* native = main_window().native_window();
  GdkRectangle screen{};
  gdk_monitor_get_geometry(
      gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(native)),
                                        gtk_widget_get_window(GTK_WIDGET(native))),
      &screen);
  const auto min_size = [](double width, double height) {
    return call("plugin:window|set_min_size",
                {{"value", {{"Logical", {{"width", width}, {"height", height}}}}}});
  };
  const std::string refused =
      "invalid args `value` for command `plugin:window|set_min_size`: a minimum size of ";
  struct Case {
    double width, height;
    bool applied;
  };
  for (const Case& c : std::vector<Case>{{20000, 20000, true},
                                         {32767, 700, true},
                                         {32768, 700, false},
                                         {700, 40000, false},
                                         {3e9, 600, false}}) {
    const json answer = min_size(c.width, c.height);
    if (!c.applied) {
      EXPECT_TRUE(answer.contains("err") && answer["err"].get<std::string>().starts_with(refused) &&
                  answer["err"].get<std::string>().ends_with(
                      "is larger than the largest window possible (32767 x 32767)"))
          << c.width << "x" << c.height << ": " << answer;
      continue;
    }
    // What was applied: no larger than the screen, the menubar's height taken off.
    ASSERT_TRUE(answer.contains("ok")) << answer;
    const int width = answer["ok"]["width"].get<int>();
    const int height = answer["ok"]["height"].get<int>();
    EXPECT_GT(width, screen.width - 100) << answer;
    EXPECT_LE(width, screen.width) << answer;
    EXPECT_GE(height, std::min<int>(c.height, screen.height - 100)) << answer;
    EXPECT_LE(height, std::min<int>(c.height, screen.height)) << answer;
    // The window follows it and stays within the screen.
    int window_width = 0;
    int window_height = 0;
    EXPECT_TRUE(wait_for([&] {
      gtk_window_get_size(native, &window_width, &window_height);
      return window_width == width;
    })) << window_width;
    EXPECT_LE(window_height, screen.height);
  }
  // A refused size leaves the last one in force; clearing says there is none.
  EXPECT_EQ(call("plugin:window|set_min_size", {{"value", nullptr}}), json({{"ok", nullptr}}));
  EXPECT_EQ(min_size(560, 600), json({{"ok", {{"width", 560}, {"height", 600}}}}));
  gtk_window_resize(native, 1000, 800);
}

TEST(Lifecycle, CloseHidesTheWindowAndASecondLaunchShowsAndFocusesIt) {
  page("window.kept = 'value-42'; return null;");
  gtk_window_close(main_window().native_window());  // as the close button does
  ASSERT_TRUE(wait_for([] { return !visible(); }));
  EXPECT_EQ(test_app().windows().size(), 1u);
  EXPECT_EQ(page("return window.kept;"), "value-42");

  // A second launch of the program finds this instance, activates it and ends.
  const auto launch = [] {
    gchar* argv[] = {const_cast<gchar*>(KELDRIN_PROGRAM), nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    EXPECT_TRUE(g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                              &pid, &error))
        << (error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    std::optional<int> status;
    g_child_watch_add(
        pid,
        +[](GPid child, gint wait_status, gpointer data) {
          *static_cast<std::optional<int>*>(data) =
              WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
          g_spawn_close_pid(child);
        },
        &status);
    EXPECT_TRUE(wait_for([&] { return status.has_value(); }, 120));
    return status.value_or(-1);
  };
  EXPECT_EQ(launch(), 0);
  EXPECT_TRUE(wait_for([] { return visible(); }));
  EXPECT_TRUE(wait_for([] { return main_window().is_focused().value(); }));
  EXPECT_EQ(page("return window.kept;"), "value-42");

  // Launched again while shown: nothing changes.
  EXPECT_EQ(launch(), 0);
  EXPECT_TRUE(visible());
  EXPECT_EQ(test_app().windows().size(), 1u);
}

// Declared last, so it runs last: it navigates the window away from the program's origin.
TEST(OtherOrigin, EverythingIsRefusedFromAPageAtAnotherOrigin) {
  WebKitWebView* view = main_window().native_web_view();
  webkit_web_view_load_html(view, "<p>elsewhere</p>", "http://127.0.0.1:9/");
  ASSERT_TRUE(wait_for([&] {
    const char* uri = webkit_web_view_get_uri(view);
    return !webkit_web_view_is_loading(view) && uri != nullptr &&
           std::string_view(uri).starts_with("http://127.0.0.1");
  }));
  ASSERT_EQ(page("return typeof window.__KELDRIN__;"), "object");
  for (const char* command : {"plugin:window|set_min_size", "plugin:event|listen",
                              "plugin:app|version", "secure_get", "csp_violation"}) {
    EXPECT_EQ(call(command, {{"key", "k"}, {"event", "e"}, {"handler", 1}}), refusal(command));
  }
}

}  // namespace
}  // namespace keldrin::app

int main(int argc, char** argv) {
  using namespace keldrin;
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  bool quit_requested = false;
  test_support::TestAppOptions options;
  options.ready = app::page_loaded;
  options.end = [&quit_requested] {
    // Quit from the menu while the window is hidden. Should the menu fail to end the loop,
    // end it with a status the check below rejects.
    gtk_widget_hide(GTK_WIDGET(app::main_window().native_window()));
    quit_requested = !app::action_for("Quit Keldrin").empty();
    if (quit_requested) {
      app::activate("Quit Keldrin");
    } else {
      app::test_app().exit(2);
    }
  };
  const auto run = test_support::run_test_app(menu_fixture::assets(), options);
  if (!run) return 1;
  if (!quit_requested || run->loop_status != 0) {
    fprintf(stderr, "quitting while hidden ended the loop with status %d\n", run->loop_status);
    return 1;
  }
  return run->tests;
}
