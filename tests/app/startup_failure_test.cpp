// Start-up failures end the process with status 101 and the failure report on standard
// error; command-line arguments and the environment change nothing.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace {

// A status of -1 covers both a program that could not be started and one ended by a signal.
struct Outcome {
  int status = -1;
  std::string out;
  std::vector<std::string> err_lines;
};

// Runs the program to its end in a changed copy of this process's environment. A change with an
// equals sign sets a variable, split at the first one; a bare name removes it. So
// "LANG=de_DE.UTF-8" sets LANG, while "DISPLAY" unsets DISPLAY.
Outcome launch(std::vector<std::string> argv, const std::vector<std::string>& env_changes) {
  // The environ calls below take over the array and may move it, so env has to be reassigned from
  // each result.
  gchar** env = g_get_environ();
  for (const auto& change : env_changes) {
    const auto eq = change.find('=');
    if (eq == std::string::npos) {
      env = g_environ_unsetenv(env, change.c_str());
    } else {
      env =
          g_environ_setenv(env, change.substr(0, eq).c_str(), change.substr(eq + 1).c_str(), TRUE);
    }
  }
  // These pointers borrow from argv, which is taken by value and outlives the spawn. GLib needs
  // the closing null to find the end.
  std::vector<gchar*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  const bool spawned = g_spawn_sync(nullptr, args.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr,
                                    &out, &err, &wait_status, &error);
  g_strfreev(env);
  Outcome o;
  if (!spawned) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return o;
  }
  // The wait status is in the platform's encoded form, so the exit code must be taken out with the
  // macros.
  o.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  o.out = out;
  gchar** lines = g_strsplit(err, "\n", -1);
  for (gchar** l = lines; *l; ++l) {
    // Splitting "a\n" gives "a" and an empty piece; dropping empty pieces keeps the line counts to
    // lines with text.
    if (**l) o.err_lines.emplace_back(*l);
  }
  g_strfreev(lines);
  g_free(out);
  g_free(err);
  return o;
}

struct Variant {
  std::vector<std::string> args;
  std::vector<std::string> env;
};

// All variants must give the same three lines. The last one removes both display variables, so the
// context has to fail before a missing display could be reported.
const Variant kVariants[] = {
    {{}, {}},
    {{"--help", "--version", "index.html"}, {}},
    {{}, {"KELDRIN_DEBUG=1", "GTK_DEBUG=interactive", "WEBKIT_DISABLE_DMABUF_RENDERER=0"}},
    {{"-v"}, {"DISPLAY", "WAYLAND_DISPLAY", "LANG=de_DE.UTF-8"}},
};

TEST(StartupFailure, FailingContextEndsWithItsReportAndOneLine) {
  for (const Variant& v : kVariants) {
    std::vector<std::string> argv{KELDRIN_FAILING_CONTEXT};
    argv.insert(argv.end(), v.args.begin(), v.args.end());
    const Outcome o = launch(argv, v.env);
    EXPECT_EQ(o.status, 101);
    EXPECT_EQ(o.out, "");
    // The thread's report (its name, the place and the message), then the program's line.
    ASSERT_EQ(o.err_lines.size(), 3u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(
        o.err_lines[0].rfind("thread 'creating generated application context' panicked at ", 0), 0u)
        << o.err_lines[0];
    EXPECT_NE(o.err_lines[0].find("failing_context_main.cpp:"), std::string::npos);
    EXPECT_EQ(o.err_lines[1], "invalid package version: unexpected end of version \"0.1\"");
    EXPECT_EQ(o.err_lines[2], "the generated application context panicked during creation");
  }
}

TEST(StartupFailure, ShellThatCannotBeBuiltPanicsOnTheMainThread) {
  const Outcome o = launch({KELDRIN_PROGRAM}, {"DISPLAY", "WAYLAND_DISPLAY"});
  EXPECT_EQ(o.status, 101);
  // Guards the index below, which would wrap around with fewer than two lines. Counting from the
  // end tolerates other output ahead of the report.
  ASSERT_GE(o.err_lines.size(), 2u);
  const std::string report = o.err_lines[o.err_lines.size() - 2];
  EXPECT_EQ(report.rfind("thread 'main' panicked at ", 0), 0u) << report;
  EXPECT_NE(o.err_lines.back().find("building it failed: cannot open the display"),
            std::string::npos)
      << o.err_lines.back();
}

}  // namespace
