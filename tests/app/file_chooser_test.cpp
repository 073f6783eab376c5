// The system's file chooser opened from the program's page, a photo picked in it with the
// mouse as a person does, and the program's log clean of GTK's warnings throughout.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app_test.hpp"
#include "window_test.hpp"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace menu_fixture {
keldrin::shell::AssetTable assets();  // tests/app/fixture, embedded at build time
}

namespace {

namespace fs = std::filesystem;
using keldrin::test_support::main_view;
using keldrin::test_support::page;
using keldrin::test_support::spin_until;
using keldrin::test_support::test_app;

std::vector<std::string> g_warnings;

void pause_for(int ms) {
  const gint64 until = g_get_monotonic_time() + gint64{ms} * 1000;
  spin_until([&] { return g_get_monotonic_time() >= until; });
}

Display* xdisplay() {
  return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

void press_at(int x, int y, int clicks) {
  XTestFakeMotionEvent(xdisplay(), -1, x, y, CurrentTime);
  XFlush(xdisplay());
  pause_for(150);
  for (int i = 0; i < clicks; ++i) {
    XTestFakeButtonEvent(xdisplay(), 1, True, CurrentTime);
    XTestFakeButtonEvent(xdisplay(), 1, False, CurrentTime);
  }
  XFlush(xdisplay());
}

GtkWidget* open_chooser() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr && found == nullptr; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
      found = GTK_WIDGET(l->data);
    }
  }
  g_list_free(all);
  return found;
}

void find_tree_views(GtkWidget* widget, std::vector<GtkTreeView*>& out) {
  if (GTK_IS_TREE_VIEW(widget) && gtk_widget_get_mapped(widget))
    out.push_back(GTK_TREE_VIEW(widget));
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget),
        +[](GtkWidget* child, gpointer data) {
          find_tree_views(child, *static_cast<std::vector<GtkTreeView*>*>(data));
        },
        &out);
  }
}

struct TempPhoto {
  fs::path dir = fs::temp_directory_path() / ("keldrin-chooser-" + std::to_string(getpid()));
  fs::path photo = dir / "photo.jpg";
  TempPhoto() {
    fs::create_directories(dir);
    std::ofstream(photo, std::ios::binary) << "\xff\xd8\xff\xe0 not really a photo";
  }
  ~TempPhoto() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

enum class Pick { double_click, enter, open_button };

// The centre of a widget on the screen.
std::pair<int, int> centre(GtkWidget* widget) {
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  GtkAllocation a{};
  gtk_widget_get_allocation(widget, &a);
  if (!gtk_widget_get_has_window(widget)) {
    x += a.x;
    y += a.y;
  }
  return {x + a.width / 2, y + a.height / 2};
}

// Picks the selected file the way a person does: a double click on its row, Enter, or a click
// on the row and then on Open.
void pick(GtkWidget* dialog, Pick how) {
  std::vector<GtkTreeView*> views;
  find_tree_views(dialog, views);
  ASSERT_FALSE(views.empty());
  GtkTreeView* list = views.back();
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(list, &path, nullptr);
  ASSERT_NE(path, nullptr);
  GdkRectangle cell{};
  gtk_tree_view_get_cell_area(list, path, gtk_tree_view_get_column(list, 0), &cell);
  gtk_tree_path_free(path);
  int bx = 0, by = 0;
  gtk_tree_view_convert_bin_window_to_widget_coords(list, cell.x, cell.y, &bx, &by);
  int wx = 0, wy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(list)), &wx, &wy);
  GtkAllocation a{};
  gtk_widget_get_allocation(GTK_WIDGET(list), &a);
  const int row_x = wx + a.x + bx + cell.width / 2;
  const int row_y = wy + a.y + by + cell.height / 2;
  switch (how) {
    case Pick::double_click:
      press_at(row_x, row_y, 2);
      break;
    case Pick::enter: {
      const KeyCode enter = XKeysymToKeycode(xdisplay(), XK_Return);
      XTestFakeKeyEvent(xdisplay(), enter, True, CurrentTime);
      XTestFakeKeyEvent(xdisplay(), enter, False, CurrentTime);
      XFlush(xdisplay());
      break;
    }
    case Pick::open_button: {
      press_at(row_x, row_y, 1);
      GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      ASSERT_NE(open, nullptr);
      const auto [x, y] = centre(open);
      press_at(x, y, 1);
      break;
    }
  }
}

TEST(FileChooser, APhotoPickedInTheSystemChooserLeavesNoGtkWarning) {
  TempPhoto files;
  // How far apart two clicks may be is the person's setting, and on a loaded machine the
  // server's stamps and the list's own timer can hold a double click's presses apart by more
  // than the usual 400 ms: this display's person is slow.
  g_object_set(gtk_settings_get_default(), "gtk-double-click-time", 60'000, nullptr);
  auto window = test_app().get_window("main");
  ASSERT_TRUE(window);
  gtk_window_present(window->native_window());
  struct Case {
    const char* name;
    Pick how;
  };
  const Case cases[] = {
      {"double click on the row", Pick::double_click},
      {"Enter", Pick::enter},
      {"Open", Pick::open_button},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "picker-" + std::to_string(++n);
    // The page's picker: a file field for photos and videos, as the media adder's.
    const auto rect = page("const id = '" + id + "';" + R"JS(
      document.querySelectorAll('input[type=file]').forEach((old) => old.remove());
      const picker = document.createElement('input');
      picker.type = 'file';
      picker.accept = 'image/*,video/*';
      picker.multiple = true;
      picker.id = id;
      picker.style = 'position:fixed;left:200px;top:200px;width:240px;height:40px';
      document.body.appendChild(picker);
      const r = picker.getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];)JS",
                           60);
    pause_for(300);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main_view())), &ox, &oy);
    g_warnings.clear();
    press_at(ox + rect[0].get<int>(), oy + rect[1].get<int>(), 1);
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = open_chooser()) != nullptr; }, 30));
    // The window manager gives the chooser the focus.
    gtk_window_present(GTK_WINDOW(dialog));
    ASSERT_TRUE(
        spin_until([&] { return gtk_window_is_active(window->native_window()) == FALSE; }, 30));
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), files.dir.c_str());
    ASSERT_TRUE(spin_until(
        [&] {
          return gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), files.photo.c_str()) !=
                 FALSE;
        },
        30));
    pause_for(500);  // the list shows the folder
    pick(dialog, c.how);
    ASSERT_TRUE(spin_until([] { return open_chooser() == nullptr; }, 30));
    // The window manager gives the window its focus back (there is none on the test display).
    gtk_window_present(window->native_window());
    ASSERT_TRUE(
        spin_until([&] { return gtk_window_is_active(window->native_window()) != FALSE; }, 30));
    ASSERT_TRUE(spin_until(
        [&] { return page("return document.getElementById('" + id + "').files.length;") == 1; },
        30));
    pause_for(500);  // what follows the dialog's end: focus and pointer back in the window
    EXPECT_EQ(g_warnings, std::vector<std::string>{});
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!keldrin::test_support::init_webkit()) {
    std::fprintf(stderr, "no display: run under scripts/with-own-display.sh\n");
    return 1;
  }
  g_log_set_handler(
      "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
      +[](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
        g_warnings.emplace_back(message);
        g_log_default_handler(domain, level, message, nullptr);
      },
      nullptr);
  const auto run = keldrin::test_support::run_test_app(menu_fixture::assets());
  if (!run) return 1;
  return run->tests != 0 ? run->tests : run->loop_status;
}
