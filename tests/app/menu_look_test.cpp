// The program's menu bar as a person sees it: each menu opened with a real click on the
// virtual display, photographed, and its text measured against its background. Screenshots
// are left in KELDRIN_MENU_SHOTS (default: menu-shots beside this binary) for a look.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app_test.hpp"
#include "keldrin/shell/asset_table.hpp"
#include "window_test.hpp"

// Last: Xlib's macros would rename what the headers above declare.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace menu_fixture {
keldrin::shell::AssetTable assets();  // tests/app/fixture, embedded at build time
}

namespace {

using keldrin::test_support::spin_until;
using keldrin::test_support::test_app;

// Readable text, as the accessibility guidelines define it for body text.
constexpr double kMinContrast = 4.5;

// Serves as the key of the colour count in read_area, so it needs a strict order: red decides
// first, then green, then blue. The order has no visual meaning.
struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
  friend bool operator<(const Rgb& a, const Rgb& b) {
    return std::tie(a.r, a.g, a.b) < std::tie(b.r, b.g, b.b);
  }
};

// The buffer holds exactly '#', six hex digits and the terminating null, so each channel must stay
// within 0 to 255. For example, 35, 34, 29 gives #23221d.
std::string hex(Rgb c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

// Relative luminance from 0 for black to 1 for white. Each channel is first turned from its sRGB
// value into linear light, because the weights only hold for linear values.
double luminance(Rgb c) {
  const auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// The order of the arguments does not matter, since the lighter colour always goes on top. Equal
// colours give 1; black and white give 1.05 / 0.05 = 21, the largest possible value.
double contrast(Rgb a, Rgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Lets a unique_ptr drop its GObject reference. unique_ptr does not call its deleter on null, so
// an empty Shot is fine.
struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Shot = std::unique_ptr<GdkPixbuf, Unref>;

// The screen as it is now.
Shot screen() {
  // The picture starts at the root window's origin, so a position from on_screen is used directly
  // as a pixel position in it.
  GdkWindow* root = gdk_get_default_root_window();
  return Shot(gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                         gdk_window_get_height(root)));
}

// A widget's place on the screen.
GdkRectangle on_screen(GtkWidget* widget) {
  // For a row of an open menu the toplevel is the menu's own popup, not the main window. The
  // offset within that toplevel plus the toplevel's origin on the root window gives the place on
  // the screen.
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return {ox + x, oy + y, gtk_widget_get_allocated_width(widget),
          gtk_widget_get_allocated_height(widget)};
}

// The text of an area against its background: the background is its most common colour,
// the text the colour farthest from it in contrast (the cores of the glyphs; their
// anti-aliased edges lie between the two).
struct Reading {
  // The defaults describe an area with nothing in it: no text pixels and a ratio of 1, which
  // expect_readable rejects.
  Rgb background, text;
  double ratio = 1.0;
  int text_pixels = 0;
};

// Counts every colour in the area, takes the most frequent as background, then looks for the
// colour with the highest contrast to it. The area must be mostly background, or the roles of the
// two colours would swap.
Reading read_area(GdkPixbuf* shot, GdkRectangle area) {
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  // A window or menu may reach past the screen's edge; clipping keeps the reads inside the pixel
  // buffer. An area wholly outside leaves the loops with nothing to visit.
  const int x0 = std::max(area.x, 0), y0 = std::max(area.y, 0);
  const int x1 = std::min(area.x + area.width, gdk_pixbuf_get_width(shot));
  const int y1 = std::min(area.y + area.height, gdk_pixbuf_get_height(shot));
  std::map<Rgb, int> counts;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      // Rows may be padded, so they are stepped by the stride and not by width times channels.
      // Only the first three bytes of a pixel are read, which leaves out alpha if there is any.
      const guchar* p = pixels + y * stride + x * channels;
      ++counts[Rgb{p[0], p[1], p[2]}];
    }
  }
  Reading reading;
  // max_element would return end() for an empty map, which must not be dereferenced.
  if (counts.empty()) return reading;
  reading.background =
      std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second < b.second;
      })->first;
  // Stays this way when the area has a single colour: the ratio is then 1 and no pixel counts as
  // text.
  reading.text = reading.background;
  for (const auto& [colour, count] : counts) {
    if (colour == reading.background) continue;
    // Counts each pixel that differs from the background, glyph edges included, so this tells how
    // much was drawn and not how often the text colour occurs.
    reading.text_pixels += count;
    if (contrast(colour, reading.background) > reading.ratio) {
      reading.ratio = contrast(colour, reading.background);
      reading.text = colour;
    }
  }
  return reading;
}

// The environment variable wins over the path of the same name compiled in as a macro. The
// directory is created if needed; one that already exists is no error.
std::string shot_dir() {
  const char* env = std::getenv("KELDRIN_MENU_SHOTS");
  std::string dir = env != nullptr ? env : KELDRIN_MENU_SHOTS;
  std::filesystem::create_directories(dir);
  return dir;
}

void save(GdkPixbuf* shot, GdkRectangle area, const std::string& name) {
  const int x = std::max(area.x, 0), y = std::max(area.y, 0);
  const int w = std::min(area.width, gdk_pixbuf_get_width(shot) - x);
  const int h = std::min(area.height, gdk_pixbuf_get_height(shot) - y);
  // The crop shares the screenshot's pixels instead of copying them, and its rectangle has to lie
  // inside the screenshot.
  Shot crop(gdk_pixbuf_new_subpixbuf(shot, x, y, w, h));
  const std::string path = shot_dir() + "/" + name + ".png";
  gdk_pixbuf_save(crop.get(), path.c_str(), "png", nullptr, nullptr);
  std::printf("screenshot: %s\n", path.c_str());
}

// Depth-first search with the signature of a GtkCallback; found points to the result, and once
// that is set the remaining calls return at once. gtk_container_forall also visits internal
// children, which gtk_container_get_children leaves out.
void collect(GtkWidget* widget, gpointer found) {
  auto* bar = static_cast<GtkWidget**>(found);
  if (*bar != nullptr) return;
  if (GTK_IS_MENU_BAR(widget)) {
    *bar = widget;
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), collect, found);
  }
}

// The menubar of the main window: an inner part of the application window.
GtkWidget* menubar() {
  GtkWidget* bar = nullptr;
  auto window = test_app().get_window("main");
  if (!window) return nullptr;
  collect(GTK_WIDGET(window->native_window()), &bar);
  return bar;
}

// Only the list is freed. The widgets still belong to the container, so the result is valid only
// as long as they stay in it.
std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

// Drops the underscores that mark mnemonics, so "_File" becomes "File". An item without a label
// gives an empty string.
std::string shown(GtkWidget* item) {
  std::string text;
  for (const char* c = gtk_menu_item_get_label(GTK_MENU_ITEM(item)); c && *c; ++c) {
    if (*c != '_') text += *c;
  }
  return text;
}

// Waits while the event loop keeps running, so GTK can handle input and draw, which a plain sleep
// would prevent. Keep ms well below the 10 second limit: the timer writes to a local variable and
// must fire before this returns.
void settle(int ms) {
  bool done = false;
  g_timeout_add(
      ms,
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  spin_until([&] { return done; }, 10);
}

// Moves the pointer, presses and releases as separate steps, with the event loop running in
// between so that GTK sees the pointer arrive before the press. Each flush is needed because Xlib
// otherwise keeps requests in its buffer.
void click(int x, int y) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XFlush(display);
  settle(150);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  settle(100);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

// Uses non-fatal checks, so one unreadable label does not keep the others from being measured. The
// pixel count comes first because a blank area has no meaningful contrast.
void expect_readable(const Reading& r, const std::string& what) {
  std::printf("contrast %-32s %5.2f:1  text %s on %s\n", what.c_str(), r.ratio, hex(r.text).c_str(),
              hex(r.background).c_str());
  EXPECT_GT(r.text_pixels, 10) << what << ": no text drawn";
  EXPECT_GE(r.ratio, kMinContrast)
      << what << ": text " << hex(r.text) << " on " << hex(r.background);
}

TEST(MenuLook, TheBarHoldsOnlyMenusWithSomethingInThem) {
  GtkWidget* bar = menubar();
  ASSERT_NE(bar, nullptr);
  std::vector<std::string> titles;
  for (GtkWidget* item : children(bar)) titles.push_back(shown(item));
  EXPECT_EQ(titles, (std::vector<std::string>{"Keldrin", "File", "Edit", "View", "Window"}));

  std::vector<std::string> app_items;
  GtkWidget* app_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(children(bar).front()));
  for (GtkWidget* item : children(app_menu)) {
    // Separators carry no label and would show up as empty strings in the list.
    if (!GTK_IS_SEPARATOR_MENU_ITEM(item)) app_items.push_back(shown(item));
  }
  EXPECT_EQ(app_items, (std::vector<std::string>{"About Keldrin", "Hide Keldrin", "Sign Out",
                                                 "Quit Keldrin"}));
}

// Returns the dialog only once it is mapped, so callers can poll this until the window is up. The
// result is borrowed, and null means there is none yet.
GtkAboutDialog* open_about_dialog() {
  GtkAboutDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr && found == nullptr; l = l->next) {
    if (GTK_IS_ABOUT_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
      found = GTK_ABOUT_DIALOG(l->data);
    }
  }
  g_list_free(all);
  return found;
}

TEST(MenuLook, AboutShowsTheProductIconAboveNameAndVersion) {
  auto window = test_app().get_window("main");
  ASSERT_TRUE(window);
  gtk_window_present(window->native_window());
  settle(300);
  // The action is named without the "app." prefix, because the application itself is the action
  // group here.
  g_action_group_activate_action(G_ACTION_GROUP(test_app().native_application()), "std-about",
                                 nullptr);
  GtkAboutDialog* dialog = nullptr;
  ASSERT_TRUE(spin_until([&] { return (dialog = open_about_dialog()) != nullptr; }, 10));
  settle(500);
  Shot shot = screen();
  save(shot.get(), on_screen(GTK_WIDGET(dialog)), "about");

  EXPECT_STREQ(gtk_about_dialog_get_program_name(dialog), "Keldrin");
  // The logo is the program's own icon at the size desktop About windows show, drawn at that
  // size (the install tree's picture), not the small window icon blown up, nor the theme's
  // missing-image picture.
  GdkPixbuf* logo = gtk_about_dialog_get_logo(dialog);
  ASSERT_NE(logo, nullptr);
  GError* error = nullptr;
  Shot drawn(gdk_pixbuf_new_from_file(KELDRIN_ICONS_DIR "/128x128.png", &error));
  ASSERT_NE(drawn, nullptr) << (error != nullptr ? error->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(logo), 128);
  ASSERT_EQ(gdk_pixbuf_get_height(logo), 128);
  // Compares the raw buffers, so size, channel count and row layout must agree as well as the
  // colours.
  const auto bytes = [](GdkPixbuf* p) {
    return std::string(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(p)),
                       gdk_pixbuf_get_byte_length(p));
  };
  EXPECT_EQ(bytes(logo), bytes(drawn.get()));
  // And on the screen: the emblem's obsidian square is 120 px across (it leaves a 32nd of its
  // picture free on each side).
  const GdkRectangle area = on_screen(GTK_WIDGET(dialog));
  const int channels = gdk_pixbuf_get_n_channels(shot.get());
  const int stride = gdk_pixbuf_get_rowstride(shot.get());
  const guchar* pixels = gdk_pixbuf_get_pixels(shot.get());
  // The longest unbroken horizontal run of the square's colour within the dialog. Any other pixel
  // resets the run, so scattered matches do not add up.
  int widest = 0;
  for (int y = std::max(area.y, 0);
       y < std::min(area.y + area.height, gdk_pixbuf_get_height(shot.get())); ++y) {
    int run = 0;
    for (int x = std::max(area.x, 0);
         x < std::min(area.x + area.width, gdk_pixbuf_get_width(shot.get())); ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      const bool obsidian =
          std::abs(p[0] - 35) <= 2 && std::abs(p[1] - 34) <= 2 && std::abs(p[2] - 29) <= 2;
      run = obsidian ? run + 1 : 0;
      widest = std::max(widest, run);
    }
  }
  // A 128 px picture with 4 px free on each side leaves 120. The range allows for small
  // differences in drawing, while a logo scaled to double size would give about 240 and fail.
  EXPECT_GE(widest, 110);
  EXPECT_LE(widest, 128);
  // Closed so that it does not cover the menus photographed by a later test.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  settle(200);
}

TEST(MenuLook, EveryOpenMenuIsReadableOnTheDarkWindow) {
  GtkWidget* bar = menubar();
  ASSERT_NE(bar, nullptr);
  auto window = test_app().get_window("main");
  ASSERT_TRUE(window);
  gtk_window_present(window->native_window());
  settle(500);

  // Taken before any click, so the titles are measured in their normal state; each is measured
  // again below while its menu is open.
  Shot closed = screen();
  const GdkRectangle bar_area = on_screen(bar);
  save(closed.get(), {bar_area.x, bar_area.y, bar_area.width, bar_area.height + 40}, "menubar");
  for (GtkWidget* item : children(bar)) {
    expect_readable(read_area(closed.get(), on_screen(item)), "bar " + shown(item));
  }

  for (GtkWidget* item : children(bar)) {
    const std::string title = shown(item);
    GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
    ASSERT_NE(menu, nullptr) << title;
    // A real click on the title through the X server's test extension, as a mouse does it.
    const GdkRectangle at = on_screen(item);
    click(at.x + at.width / 2, at.y + at.height / 2);
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(menu) != FALSE; }, 10)) << title;
    settle(400);  // drawn, not only mapped

    Shot open = screen();
    const GdkRectangle drop = on_screen(gtk_widget_get_toplevel(menu));
    // The saved picture spans title and menu together. With a title at x 10, 50 wide, and a menu
    // at x 10, 200 wide, left is 10 and the width is max(60, 210) - 10 = 200.
    const int left = std::min(at.x, drop.x);
    save(open.get(),
         {left, at.y, std::max(at.x + at.width, drop.x + drop.width) - left,
          drop.y + drop.height - at.y},
         "menu-" + title);
    expect_readable(read_area(open.get(), at), "open title " + title);
    for (GtkWidget* row : children(menu)) {
      if (GTK_IS_SEPARATOR_MENU_ITEM(row) || !gtk_widget_get_visible(row)) continue;
      const GdkRectangle r = on_screen(row);
      // The label on the left; the shortcut, where there is one, on the right.
      const GdkRectangle label{r.x + 2, r.y + 2, r.width * 3 / 5, r.height - 4};
      expect_readable(read_area(open.get(), label), title + " > " + shown(row));
      const GdkRectangle keys{r.x + r.width * 3 / 5, r.y + 2, r.width * 2 / 5 - 2, r.height - 4};
      const Reading shortcut = read_area(open.get(), keys);
      // Few or no differing pixels mean the row has no shortcut, which is no failure, unlike a
      // missing label.
      if (shortcut.text_pixels > 10) {
        expect_readable(shortcut, title + " > " + shown(row) + " (keys)");
      }
    }
    // Closes the open menu through the bar, then waits until it is unmapped, so that the next
    // click starts from a closed bar and the next screenshot shows one menu.
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(menu) == FALSE; }, 10)) << title;
    settle(200);
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display, so it is answered before WebKit and the application are
  // started.
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!keldrin::test_support::init_webkit()) {
    std::fprintf(stderr, "no display: run under scripts/with-own-display.sh\n");
    return 1;
  }
  const auto run = keldrin::test_support::run_test_app(menu_fixture::assets());
  if (!run) return 1;
  // Failed tests take precedence; if they all passed, a non-zero status of the event loop still
  // fails the run.
  return run->tests != 0 ? run->tests : run->loop_status;
}
