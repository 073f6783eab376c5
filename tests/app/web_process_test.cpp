// A window whose web process dies, in the real window shell with the program's hooks: the
// page is killed as a crash would end it, and the window must load it again and say so; a
// page that keeps dying is left down with a way to try again. Screenshots of both notices
// are left in KELDRIN_WEB_PROCESS_SHOTS for a look.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app_test.hpp"
#include "keldrin/shell/asset_table.hpp"
#include "window_test.hpp"

namespace menu_fixture {
keldrin::shell::AssetTable assets();  // tests/app/fixture, embedded at build time
}

namespace {

using keldrin::test_support::main_view;
using keldrin::test_support::page;
using keldrin::test_support::spin_until;
using keldrin::test_support::test_app;
using nlohmann::json;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// This process's descendants that run a WebKit web process.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  std::vector<pid_t> pending{getpid()};
  std::set<pid_t> seen;
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    if (!seen.insert(pid).second) continue;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      std::istringstream children(read_file(task.path() / "children"));
      for (pid_t child = 0; children >> child;) pending.push_back(child);
    }
    if (pid != getpid() &&
        read_file("/proc/" + std::to_string(pid) + "/cmdline").find("WebKitWebProcess") !=
            std::string::npos) {
      found.push_back(pid);
    }
  }
  return found;
}

// Ends the page's web process the way a crash does.
void kill_web_process() {
  const auto pids = web_processes();
  ASSERT_FALSE(pids.empty());
  for (pid_t pid : pids) kill(pid, SIGKILL);
}

bool page_loaded() {
  WebKitWebView* view = main_view();
  return view != nullptr && !webkit_web_view_is_loading(view) &&
         webkit_web_view_get_uri(view) != nullptr;
}

// A mark of the page as it is now: gone once the page is loaded again.
void mark_page() {
  ASSERT_EQ(page("window.marked = true; return true;"), true);
}
bool page_is_fresh() {
  // Asked softly: a page still loading, or gone again, is simply not fresh yet.
  return page_loaded() &&
         keldrin::test_support::evaluate(main_view(), "window.marked === undefined", 10) == "true";
}

GtkWidget* find_named(GtkWidget* widget, const char* name) {
  if (std::string_view(gtk_widget_get_name(widget)) == name) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* l = children; l != nullptr && found == nullptr; l = l->next) {
    found = find_named(GTK_WIDGET(l->data), name);
  }
  g_list_free(children);
  return found;
}

GtkWidget* notice() {
  auto window = test_app().get_window("main");
  if (!window || window->native_window() == nullptr) return nullptr;
  GtkWidget* found = find_named(GTK_WIDGET(window->native_window()), "keldrin-page-notice");
  return found != nullptr && gtk_widget_get_mapped(found) ? found : nullptr;
}

// The notice's text and its button's label.
std::pair<std::string, std::string> notice_words() {
  std::pair<std::string, std::string> words;
  GtkWidget* shown = notice();
  if (shown == nullptr) return words;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shown));
  for (GList* l = children; l != nullptr; l = l->next) {
    if (GTK_IS_LABEL(l->data)) words.first = gtk_label_get_text(GTK_LABEL(l->data));
    if (GTK_IS_BUTTON(l->data)) words.second = gtk_button_get_label(GTK_BUTTON(l->data));
  }
  g_list_free(children);
  return words;
}

void click_notice_button() {
  GList* children = gtk_container_get_children(GTK_CONTAINER(notice()));
  for (GList* l = children; l != nullptr; l = l->next) {
    if (GTK_IS_BUTTON(l->data)) gtk_button_clicked(GTK_BUTTON(l->data));
  }
  g_list_free(children);
}

void screenshot(const std::string& name) {
  spin_until([] { return false; }, 1);  // drawn, not only mapped
  GdkWindow* window =
      gtk_widget_get_window(GTK_WIDGET(test_app().get_window("main")->native_window()));
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                               gdk_window_get_height(window));
  ASSERT_NE(shot, nullptr);
  std::filesystem::create_directories(KELDRIN_WEB_PROCESS_SHOTS);
  const std::string path = std::string(KELDRIN_WEB_PROCESS_SHOTS) + "/" + name + ".png";
  EXPECT_TRUE(gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(shot);
}

const std::string kReloaded =
    "Keldrin stopped unexpectedly and was opened again. Changes not yet saved are kept, except "
    "perhaps the last keys typed.";
const std::string kGaveUp =
    "Keldrin stopped unexpectedly several times in a row, so it was not opened again.";

TEST(WebProcess, ADeadPageIsLoadedAgainAndTheWindowSaysSo) {
  mark_page();
  kill_web_process();
  ASSERT_TRUE(spin_until([] { return notice() != nullptr && page_is_fresh(); }, 120));
  EXPECT_EQ(notice_words(), std::make_pair(kReloaded, std::string("OK")));
  // The page works again: it runs scripts and reaches the shell.
  EXPECT_EQ(page("return await window.__KELDRIN__.invoke('plugin:app|name', {});"), "Keldrin");
  screenshot("reloaded");
  click_notice_button();
  EXPECT_EQ(notice(), nullptr);
}

TEST(WebProcess, APageThatKeepsDyingIsLeftDownUntilThePersonTriesAgain) {
  // The first test's reload counts: two more are loaded again, the next death is the last.
  for (int reload = 2; reload <= 3; ++reload) {
    mark_page();
    kill_web_process();
    ASSERT_TRUE(spin_until([] { return page_is_fresh(); }, 120)) << reload;
    EXPECT_EQ(notice_words().first, kReloaded) << reload;
  }
  kill_web_process();
  ASSERT_TRUE(spin_until([] { return notice_words().first == kGaveUp; }, 120));
  EXPECT_EQ(notice_words().second, "Try Again");
  // Left down: nothing loads it again by itself.
  EXPECT_FALSE(spin_until([] { return webkit_web_view_is_loading(main_view()) != FALSE; }, 3));
  screenshot("gave-up");

  click_notice_button();
  ASSERT_TRUE(spin_until([] { return page_is_fresh(); }, 120));
  EXPECT_EQ(notice(), nullptr);
  // Trying again starts the count afresh: the next death is loaded again.
  mark_page();
  kill_web_process();
  ASSERT_TRUE(spin_until([] { return notice() != nullptr && page_is_fresh(); }, 120));
  EXPECT_EQ(notice_words().first, kReloaded);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!keldrin::test_support::init_webkit()) {
    std::fprintf(stderr, "no display: run under scripts/with-own-display.sh\n");
    return 1;
  }
  const auto run = keldrin::test_support::run_test_app(menu_fixture::assets());
  if (!run) return 1;
  return run->tests != 0 ? run->tests : run->loop_status;
}
