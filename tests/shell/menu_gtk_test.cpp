// The rendered menubar in a real GtkApplication with a real web view (needs a display).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <keldrin/shell/menu.hpp>
#include <memory>
#include <string>
#include <vector>

#include "window_test.hpp"

namespace keldrin::shell {
namespace {

using test_support::evaluate;
using test_support::spin_until;
using test_support::wait_for_load;

// Installs a fresh menu for each test on the one shared application and records what its callbacks
// report.
class MenuGtk : public testing::Test {
 protected:
  void SetUp() override {
    Menu menu = default_app_menu("Keldrin", "Keldrin");
    auto& first = menu.items()[0];
    // The order of the two insertions matters: "Sign Out" takes position 7, and the separator then
    // goes right after it at 8.
    ASSERT_TRUE(first.insert(MenuItem::normal("sign-out", "Sign Out", true, std::nullopt), 7).ok());
    ASSERT_TRUE(first.insert(MenuItem::separator(), 8).ok());
    // The callbacks capture this fixture while the application outlives it, so each test installs
    // a menu of its own.
    MenuContext context{"Keldrin",
                        "0.1.7",
                        [this] { ++quits_; },
                        [this](const std::string& id) { activated_.push_back(id); },
                        {}};
    ASSERT_TRUE(install_app_menu(app_.get(), menu, std::move(context)).ok());
  }

  void TearDown() override {
    // The list is fetched again on each pass, because destroying a window takes it out of the
    // application's list.
    for (GList* l = gtk_application_get_windows(app_.get()); l != nullptr;
         l = gtk_application_get_windows(app_.get())) {
      gtk_widget_destroy(GTK_WIDGET(l->data));
    }
  }

  // Walks sections and submenus with an explicit stack and compares whole labels, mnemonic
  // underscore included, so "Cu_t" matches and "Cut" does not. The result is empty when no item
  // with an action has the label; if several do, the last one visited wins.
  std::string own_action_for(const std::string& label) {
    // Finds the action behind a label anywhere in the menubar.
    std::string found;
    std::vector<GMenuModel*> pending{gtk_application_get_menubar(app_.get())};
    while (!pending.empty()) {
      GMenuModel* model = pending.back();
      pending.pop_back();
      for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
        // Both start as null because a missing attribute leaves them untouched. Separators and
        // section links have no label, and g_free() accepts null.
        gchar* text = nullptr;
        gchar* action = nullptr;
        g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &text);
        g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
        if (text != nullptr && label == text && action != nullptr) found = action;
        g_free(text);
        g_free(action);
        // Sections and submenus are separate kinds of link, so both must be followed to reach the
        // whole tree.
        for (const char* link : {G_MENU_LINK_SECTION, G_MENU_LINK_SUBMENU}) {
          if (GMenuModel* inner = g_menu_model_get_item_link(model, i, link)) {
            pending.push_back(inner);
            g_object_unref(inner);  // the parent keeps it alive
          }
        }
      }
    }
    return found;
  }

  // Menu items name actions with the "app." prefix, but the application's own action group knows
  // them without it, so the first four characters are skipped.
  void activate(const std::string& detailed) {
    ASSERT_EQ(detailed.rfind("app.", 0), 0u) << detailed;
    g_action_group_activate_action(G_ACTION_GROUP(app_.get()), detailed.c_str() + 4, nullptr);
  }

  // One registered application for the whole run: GTK registers an application only once
  // per process.
  static GtkApplication* shared_app() {
    // Created on first use and kept until the process ends; no test releases it.
    static GtkApplication* app = [] {
      // With no id and NON_UNIQUE, the application cannot be taken for a second instance of one
      // already running.
      GtkApplication* a = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
      // GTK accepts a menubar only on a registered application, so this must come before the first
      // install_app_menu().
      g_application_register(G_APPLICATION(a), nullptr, nullptr);
      return a;
    }();
    return app;
  }

  // Owns nothing; it only lets the tests write app_.get() as they would with a smart pointer.
  struct Handle {
    GtkApplication* get() const { return shared_app(); }
  } app_;
  int quits_ = 0;
  std::vector<std::string> activated_;
};

// Two activations must give exactly two entries, so a handler connected twice would show up here.
TEST_F(MenuGtk, OwnItemRaisesItsIdOncePerActivation) {
  const auto action = own_action_for("Sign Out");
  ASSERT_FALSE(action.empty());
  activate(action);
  activate(action);
  EXPECT_EQ(activated_, (std::vector<std::string>{"sign-out", "sign-out"}));
  gchar** accels = gtk_application_get_accels_for_action(app_.get(), action.c_str());
  EXPECT_EQ(g_strv_length(accels), 0u) << "Sign Out has no shortcut";
  g_strfreev(accels);
}

TEST_F(MenuGtk, StandardItemsCarryCtrlAccelerators) {
  struct Case {
    const char* label;
    const char* accel;
  };
  for (const Case& c : {Case{"Quit Keldrin", "<Primary>q"}, Case{"C_lose Window", "<Primary>w"},
                        Case{"_Minimize", "<Primary>m"}, Case{"Cu_t", "<Primary>x"},
                        Case{"Hide Keldrin", "<Primary>h"}}) {
    const auto action = own_action_for(c.label);
    ASSERT_FALSE(action.empty()) << c.label;
    gchar** accels = gtk_application_get_accels_for_action(app_.get(), action.c_str());
    ASSERT_EQ(g_strv_length(accels), 1u) << c.label;
    guint key = 0;
    GdkModifierType mods{};
    // Both shortcuts are parsed and compared as key and modifiers, because one shortcut can be
    // written in several ways, such as <Primary>q and <Control>q.
    gtk_accelerator_parse(c.accel, &key, &mods);
    guint got_key = 0;
    GdkModifierType got_mods{};
    gtk_accelerator_parse(accels[0], &got_key, &got_mods);
    EXPECT_EQ(got_key, key) << c.label;
    EXPECT_EQ(got_mods, mods) << c.label;
    g_strfreev(accels);
  }
}

TEST_F(MenuGtk, ItemsThisDesktopCannotCarryOutAreLeftOutWithTheirShortcuts) {
  for (const char* label : {"Services", "Hide Others"}) {
    EXPECT_EQ(own_action_for(label), "") << label;
  }
  // Goes through every action and not just the missing label, so a shortcut left bound without its
  // menu item is found as well.
  gchar** actions = gtk_application_list_action_descriptions(app_.get());
  for (gchar** a = actions; *a != nullptr; ++a) {
    gchar** accels = gtk_application_get_accels_for_action(app_.get(), *a);
    for (gchar** k = accels; *k != nullptr; ++k) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(*k, &key, &mods);
      // MOD1 is normally Alt. Ctrl+H for "Hide Keldrin" passes, while H with Alt in any
      // combination fails.
      EXPECT_FALSE(key == GDK_KEY_h && (mods & GDK_MOD1_MASK) != 0) << *a << " takes " << *k;
    }
    g_strfreev(accels);
  }
  g_strfreev(actions);
}

TEST_F(MenuGtk, QuitCallsBackAndCloseWindowRaisesACloseRequest) {
  activate(own_action_for("Quit Keldrin"));
  EXPECT_EQ(quits_, 1);

  GtkWidget* window = gtk_application_window_new(app_.get());
  int close_requests = 0;
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
  g_signal_connect(window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer counter) -> gboolean {
                     ++*static_cast<int*>(counter);
                     return TRUE;  // keep the window
                   }),
                   &close_requests);
  gtk_widget_show_all(window);
  activate(own_action_for("C_lose Window"));
  // The main loop has to run for the request to be delivered, so the count is polled.
  EXPECT_TRUE(spin_until([&] { return close_requests == 1; }, 30));
  // The handler refused the request and the window is still there, so the action asks for a close
  // and does not destroy the window itself.
  EXPECT_TRUE(gtk_widget_get_visible(window));
}

TEST_F(MenuGtk, SelectAllActsOnTheWebView) {
  GtkWidget* window = gtk_application_window_new(app_.get());
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<input id=i value='hello world' autofocus>"
                            "<script>document.getElementById('i').focus()</script>",
                            "about:blank");
  ASSERT_TRUE(wait_for_load(WEBKIT_WEB_VIEW(view), 30));
  // The page has focused its input, but the window and the view need GTK's focus as well for the
  // action to find its target.
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(view);
  activate(own_action_for("Select _All"));

  std::string selected;
  const auto read = [&] {
    selected = evaluate(WEBKIT_WEB_VIEW(view),
                        "(() => { const i = document.getElementById('i'); "
                        "return String(i.selectionEnd - i.selectionStart); })()",
                        30);
  };
  // The editing command reaches the page's process later, so the selection is polled. "hello
  // world" has 11 characters, so a full selection runs from 0 to 11.
  EXPECT_TRUE(spin_until(
      [&] {
        read();
        return selected == "11";
      },
      30));
}

TEST_F(MenuGtk, ReplacingTheMenuTakesDownTheOldActions) {
  // Remembered before the replacement, since the label can no longer lead to it afterwards.
  const auto old_action = own_action_for("Sign Out");
  // The new menu is the default one without "Sign Out", so both the item and its action must be
  // gone.
  ASSERT_TRUE(install_app_menu(app_.get(), default_app_menu("Keldrin", "Keldrin"), {}).ok());
  EXPECT_TRUE(own_action_for("Sign Out").empty());
  EXPECT_FALSE(g_action_group_has_action(G_ACTION_GROUP(app_.get()), old_action.c_str() + 4));
  // A null application is reported as a failed result.
  EXPECT_FALSE(set_menu_listener(nullptr, {}).ok());
}

}  // namespace
}  // namespace keldrin::shell
