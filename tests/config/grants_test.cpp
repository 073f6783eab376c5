/*
 * Checks the built-in command grants from two sides: the shape of the tables themselves, and the
 * answers refuse_command gives for a command and the page calling it. The table tests pin sizes
 * and per-plugin counts, so adding or dropping a grant means updating those numbers here. The
 * admission tests run sample calls through the small refuse helper, where an empty optional means
 * admitted and a text is the refusal. The permission catalogue is tested apart from the grants,
 * because it also knows commands that are not granted.
 */
#include "keldrin/config/grants.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace keldrin::config {
namespace {

using namespace shell;

const PageCaller kMainPage{OriginKind::local, "main"};
// Shares the label "main" with kMainPage, so a refusal for this page can come only from its
// origin.
const PageCaller kRemotePage{OriginKind::remote, "main"};

std::optional<std::string> refuse(std::string_view command, const PageCaller& caller = kMainPage) {
  return refuse_command(built_in_command_grants(), command, caller);
}

TEST(CommandGrantTable, HoldsExactlyTheResolvedKeysSortedWithOneLocalMainGrantEach) {
  const auto& table = built_in_command_grants();
  ASSERT_EQ(table.allowed().size(), 99u);
  EXPECT_TRUE(table.denied().empty());
  EXPECT_TRUE(std::is_sorted(table.allowed().begin(), table.allowed().end(),
                             [](const auto& a, const auto& b) { return a.command < b.command; }));
  for (const auto& entry : table.allowed()) {
    SCOPED_TRACE(std::string(entry.command));
    // Must stop the test on a mismatch, since the lines below index grants[0]; the same goes for
    // windows.
    ASSERT_EQ(entry.grants.size(), 1u);
    EXPECT_EQ(entry.grants[0].context, OriginKind::local);
    ASSERT_EQ(entry.grants[0].windows.size(), 1u);
    EXPECT_EQ(entry.grants[0].windows[0], "main");
    EXPECT_TRUE(entry.grants[0].webviews.empty());
  }
}

TEST(CommandGrantTable, GrantsPerPluginMatchTheCapability) {
  std::map<std::string, int> per_plugin;
  for (const auto& entry : built_in_command_grants().allowed()) {
    const auto bar = entry.command.find('|');
    // Without the bar, npos - 7 would be a huge length and the whole rest of the key would be
    // counted as a plugin name.
    ASSERT_NE(bar, std::string_view::npos) << entry.command;
    // Skips the seven characters of "plugin:" and stops before the bar: in "plugin:window|title"
    // the bar is at 13, so substr(7, 6) gives "window".
    ++per_plugin[std::string(entry.command.substr(7, bar - 7))];
  }
  // These counts add up to the 99 entries expected above; comparing whole maps also catches a
  // plugin that is missing or extra.
  const std::map<std::string, int> expected{
      {"app", 8},   {"event", 4},   {"image", 5},   {"menu", 22},   {"path", 8},   {"resources", 1},
      {"tray", 12}, {"webview", 4}, {"window", 30}, {"updater", 4}, {"process", 1}};
  EXPECT_EQ(per_plugin, expected);
}

TEST(PermissionCatalogue, HoldsThirteenManifestsWithAnAllowAndADenyPerCommand) {
  const auto catalogue = built_in_permission_catalogue();
  EXPECT_EQ(catalogue.size(), 13u);
  std::size_t permissions = 0;
  for (const auto& manifest : catalogue) {
    SCOPED_TRACE(std::string(manifest.identifier));
    permissions += manifest.permissions.size();
    EXPECT_FALSE(manifest.default_set.empty());
    const auto allows = std::count_if(manifest.permissions.begin(), manifest.permissions.end(),
                                      [](const auto& p) { return p.allows; });
    // Half of each manifest must be allows, so the 344 permissions below come to 172 allows and
    // 172 others.
    EXPECT_EQ(static_cast<std::size_t>(allows) * 2, manifest.permissions.size());
  }
  EXPECT_EQ(permissions, 344u);
}

struct AdmissionCase {
  const char* command;
  PageCaller caller;
  bool admitted;
};

// The instantiated cases run as suite "Cases/Admission", so the plain TESTs named Admission form a
// separate suite and need no fixture.
class Admission : public testing::TestWithParam<AdmissionCase> {};

TEST_P(Admission, AdmitsOrRefusesWithTheAclText) {
  const auto& c = GetParam();
  const auto refusal = refuse(c.command, c.caller);
  if (c.admitted) {
    // The message is streamed only when the expectation fails, which is when refusal holds a value
    // to dereference.
    EXPECT_FALSE(refusal.has_value()) << *refusal;
  } else {
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(*refusal, std::string("Command ") + c.command + " not allowed by ACL");
  }
}

// The trailing space and the capital W show that keys are compared exactly, and "mainx" that a
// window label is not matched by its prefix.
INSTANTIATE_TEST_SUITE_P(
    Cases, Admission,
    testing::Values(
        // The page's own uses and the shell's drag script.
        AdmissionCase{"plugin:window|set_min_size", kMainPage, true},
        AdmissionCase{"plugin:window|start_dragging", kMainPage, true},
        AdmissionCase{"plugin:window|internal_toggle_maximize", kMainPage, true},
        AdmissionCase{"plugin:event|listen", kMainPage, true},
        AdmissionCase{"plugin:app|version", kMainPage, true},
        AdmissionCase{"plugin:updater|download", kMainPage, true},
        AdmissionCase{"plugin:updater|install", kMainPage, true},
        AdmissionCase{"plugin:process|restart", kMainPage, true},
        // Commands of a granted plugin that its grants leave out.
        AdmissionCase{"plugin:window|set_size", kMainPage, false},
        AdmissionCase{"plugin:window|toggle_maximize", kMainPage, false},
        AdmissionCase{"plugin:window|close", kMainPage, false},
        AdmissionCase{"plugin:webview|print", kMainPage, false},
        AdmissionCase{"plugin:app|exit", kMainPage, false},
        AdmissionCase{"plugin:process|exit", kMainPage, false},
        AdmissionCase{"plugin:log|log", kMainPage, false},
        AdmissionCase{"plugin:nonexistent|anything", kMainPage, false},
        AdmissionCase{"plugin:window|set_min_size ", kMainPage, false},
        AdmissionCase{"plugin:Window|set_min_size", kMainPage, false},
        // The program's own commands need no entry from the private origin.
        AdmissionCase{"secure_get", kMainPage, true},
        AdmissionCase{"csp_violation", kMainPage, true},
        // Another window label is not granted anything.
        AdmissionCase{"plugin:window|set_min_size", PageCaller{OriginKind::local, "other"}, false},
        AdmissionCase{"plugin:window|set_min_size", PageCaller{OriginKind::local, "mainx"}, false},
        AdmissionCase{"secure_get", kRemotePage, false},
        AdmissionCase{"secure_set", kRemotePage, false}));

TEST(Admission, RefusesEveryCommandFromAnotherOrigin) {
  for (const auto& entry : built_in_command_grants().allowed()) {
    // An empty optional never equals a string, so an admitted command fails here as surely as a
    // wrong text.
    EXPECT_EQ(refuse(entry.command, kRemotePage), not_allowed_text(entry.command));
  }
  for (const char* own : {"secure_get", "secure_set", "secure_delete", "csp_violation"}) {
    EXPECT_EQ(refuse(own, kRemotePage), not_allowed_text(own));
  }
}

// Being known is not being granted: set_size and log are found here, yet the cases above refuse
// both.
TEST(PermissionCatalogue, KnowsGrantedAndUngrantedCommandsOnly) {
  const auto known = [](std::string_view command) {
    return catalogue_has_command(built_in_permission_catalogue(), command);
  };
  EXPECT_TRUE(known("plugin:window|set_min_size"));
  EXPECT_TRUE(known("plugin:window|set_size"));
  EXPECT_TRUE(known("plugin:log|log"));
  EXPECT_FALSE(known("plugin:window|no_such_command"));
  EXPECT_FALSE(known("plugin:window"));
  EXPECT_FALSE(known("secure_get"));
}

TEST(Admission, DeniedEntriesWinOverGrants) {
  static constexpr std::string_view kMain[] = {"main"};
  static constexpr CommandGrant kGrant[] = {{OriginKind::local, kMain, {}}};
  static constexpr CommandGrantEntry kEntries[] = {{"plugin:window|title", kGrant}};
  // The same entry is both allowed and denied, and its grant matches kMainPage, so only the denial
  // can explain the refusal.
  const CommandGrantTable table{kEntries, kEntries};
  EXPECT_EQ(refuse_command(table, "plugin:window|title", kMainPage),
            "Command plugin:window|title not allowed by ACL");
}

}  // namespace
}  // namespace keldrin::config
