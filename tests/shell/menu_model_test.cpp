/*
 * Pins the default application menu as plain data, together with the label and accelerator
 * conversions applied to it. rows() flattens one submenu into Row values after passing each text
 * through shown_label, so a whole submenu is compared in a single expectation. Separate
 * expectations read the stored text, where "&" still marks a letter. The tests share no state and
 * open no window.
 */
#include <gtest/gtest.h>

#include <keldrin/shell/menu.hpp>
#include <string>
#include <vector>

namespace keldrin::shell {
namespace {

// One row per item: shown label (or "-" for a separator), id, accelerator.
struct Row {
  std::string shown;
  std::string id;
  std::string accelerator;
  friend bool operator==(const Row&, const Row&) = default;
};

// GoogleTest finds this through the namespace of Row, so it must stay beside the struct; without
// it a failed comparison prints raw bytes.
void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << r.shown << ", " << r.id << ", " << r.accelerator << "}";
}

std::vector<Row> rows(const MenuItem& submenu) {
  std::vector<Row> out;
  for (const auto& item : submenu.items()) {
    if (item.kind() == MenuItem::Kind::separator) {
      out.push_back({"-", "", ""});
    } else {
      // An item without an accelerator gives an empty string, so the expected tables write "" for
      // it.
      out.push_back({shown_label(item.text()), item.id(), item.accelerator().value_or("")});
    }
  }
  return out;
}

TEST(DefaultAppMenu, HasTheStandardSubmenusInOrder) {
  const Menu menu = default_app_menu("Keldrin", "Keldrin");
  std::vector<std::string> titles;
  for (const auto& item : menu.items()) {
    ASSERT_TRUE(item.is_submenu());
    titles.push_back(item.text());
  }
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Keldrin", "File", "Edit", "View", "Window", "Help"}));
  // Positions follow the title list above: 4 is Window and 5 is Help.
  EXPECT_EQ(menu.items()[4].role(), SubmenuRole::window_menu);
  EXPECT_EQ(menu.items()[5].role(), SubmenuRole::help_menu);
  EXPECT_TRUE(menu.items()[5].items().empty());
}

TEST(DefaultAppMenu, SubmenusHoldTheStandardItems) {
  const Menu menu = default_app_menu("Keldrin", "Keldrin");
  const std::vector<std::vector<Row>> expected = {
      {{"About Keldrin", "about", ""},
       {"-", "", ""},
       {"Services", "services", ""},
       {"-", "", ""},
       {"Hide Keldrin", "hide", "Command+H"},
       {"Hide Others", "hide-others", "Option+Command+H"},
       {"-", "", ""},
       {"Quit Keldrin", "quit", "Command+Q"}},
      {{"Close Window", "close-window", "Command+W"}},
      {{"Undo", "undo", "Command+Z"},
       {"Redo", "redo", "Shift+Command+Z"},
       {"-", "", ""},
       {"Cut", "cut", "Command+X"},
       {"Copy", "copy", "Command+C"},
       {"Paste", "paste", "Command+V"},
       {"Select All", "select-all", "Command+A"}},
      {{"Toggle Full Screen", "toggle-full-screen", "Control+Command+F"}},
      {{"Minimize", "minimize", "Command+M"},
       {"Zoom", "zoom", ""},
       {"-", "", ""},
       {"Close Window", "close-window", "Command+W"}},
      {},
  };
  // Fatal on a mismatch, because the loop uses the same index for both lists.
  ASSERT_EQ(menu.items().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(rows(menu.items()[i]), expected[i]) << menu.items()[i].text();
  }
  // rows() compares labels after the marks are gone, so the place of the mark is checked on the
  // stored text.
  EXPECT_EQ(menu.items()[1].items()[0].text(), "C&lose Window");
  EXPECT_EQ(menu.items()[2].items()[3].text(), "Cu&t");
}

TEST(DefaultAppMenu, ApplicationNameKeepsItsAmpersandsAndMayBeMissing) {
  const Menu named = default_app_menu("R&D", "R&D");
  // The name's own "&" is doubled so that it is not taken for a mark: stored "R&&D" is shown as
  // "R&D", while a single "&" would vanish and leave "RD".
  EXPECT_EQ(named.items()[0].items()[0].text(), "About R&&D");
  EXPECT_EQ(shown_label(named.items()[0].items()[0].text()), "About R&D");
  const Menu unnamed = default_app_menu("Keldrin", "");
  EXPECT_EQ(unnamed.items()[0].items()[0].text(), "About");
  // Separators count as items, so 4 and 7 are the Hide and Quit rows of the table above; without a
  // name no trailing space may remain.
  EXPECT_EQ(unnamed.items()[0].items()[4].text(), "Hide");
  EXPECT_EQ(unnamed.items()[0].items()[7].text(), "Quit");
}

TEST(MenuItem, InsertsOnlyIntoSubmenusAndWithinBounds) {
  auto sub = MenuItem::submenu("S", {MenuItem::separator()});
  // One item is present, so position 1 appends. The next insert at 0 shifts both, giving b,
  // separator, a.
  EXPECT_TRUE(sub.insert(MenuItem::normal("a", "A", true, std::nullopt), 1).ok());
  EXPECT_TRUE(sub.insert(MenuItem::normal("b", "B", true, std::nullopt), 0).ok());
  EXPECT_EQ(sub.items()[0].id(), "b");
  EXPECT_EQ(sub.items()[2].id(), "a");
  // Three items allow positions 0 to 3, so 4 is refused.
  EXPECT_FALSE(sub.insert(MenuItem::separator(), 4).ok());
  auto leaf = MenuItem::normal("x", "X", true, std::nullopt);
  EXPECT_FALSE(leaf.insert(MenuItem::separator(), 0).ok());
}

TEST(Labels, StoredLabelsConvert) {
  struct Case {
    const char* stored;
    const char* shown;
    const char* gtk;
  };
  // In "&_x" the mark becomes "_" and the literal underscore is doubled, which makes three in a
  // row. A mark with no letter after it is dropped.
  for (const Case& c : {Case{"C&lose Window", "Close Window", "C_lose Window"},
                        Case{"Select &All", "Select All", "Select _All"},
                        Case{"R&&D", "R&D", "R&D"}, Case{"snake_case", "snake_case", "snake__case"},
                        Case{"&_x", "_x", "___x"}, Case{"trailing&", "trailing", "trailing"}}) {
    EXPECT_EQ(shown_label(c.stored), c.shown) << c.stored;
    EXPECT_EQ(gtk_label(c.stored), c.gtk) << c.stored;
  }
}

TEST(Labels, AcceleratorsUseCtrlForCommand) {
  struct Case {
    const char* mac;
    const char* gtk;
  };
  // Command takes <Primary>, so Control has to map to another modifier, <Super>, to keep the two
  // apart. Modifiers keep their order, a letter key is lower-cased, and an unknown modifier or a
  // missing key gives an empty string.
  for (const Case& c :
       {Case{"Command+Q", "<Primary>q"}, Case{"Option+Command+H", "<Alt><Primary>h"},
        Case{"Shift+Command+Z", "<Shift><Primary>z"},
        Case{"Control+Command+F", "<Super><Primary>f"}, Case{"F11", "F11"}, Case{"Hyper+Q", ""},
        Case{"Command+", ""}}) {
    EXPECT_EQ(gtk_accelerator(c.mac), c.gtk) << c.mac;
  }
}

}  // namespace
}  // namespace keldrin::shell
