// A run of the installer that is killed part-way: the steps of the swap stopped one by one,
// and kill -9 at random moments of the fallback swap. The next run must find the old tree
// or the new one complete, and nothing of the killed run left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>
#include <thread>

#include "fixtures.hpp"
#include "keldrin/updater/install.hpp"

namespace keldrin::updater {
namespace {

namespace fs = std::filesystem;
using Snapshot = std::map<std::string, std::string>;

class InstallRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tmp = getenv("TMPDIR")) saved_tmpdir = tmp;
    setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
    fs::create_directories(dir.path() / "tmp");
    parent = dir.path() / "lib";
    tree = parent / "keldrin";
    for (const char* version : {"0.1.7", "0.1.8"}) {
      fs::path archive = dir.path() / (std::string(version) + ".tar.gz");
      test::write_tar_gz(archive, test::release_entries(version));
      fs::path unpacked = dir.path() / "expected" / version;
      fs::create_directories(unpacked);
      ASSERT_EQ(std::system(
                    ("tar -xzf '" + archive.string() + "' -C '" + unpacked.string() + "'").c_str()),
                0);
      archives.push_back(archive);
      trees.push_back(test::snapshot(unpacked / "keldrin"));
    }
    fs::create_directories(parent);
    fs::copy(dir.path() / "expected/0.1.7/keldrin", tree,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  void TearDown() override {
    if (saved_tmpdir) {
      setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  // Runs `body` in a child process, as a separate run of the program would; the child ends
  // when the body returns, or sooner, where the body stops it.
  static int in_child(const std::function<void()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
      body();
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  // Whatever the updater left beside the tree and in the temporary folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& folder : {parent, dir.path() / "tmp"}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path() != tree) out.push_back(entry.path().string());
      }
    }
    return out;
  }

  std::optional<std::string> saved_tmpdir;
  test::TempDir dir;
  fs::path parent;
  fs::path tree;
  std::vector<fs::path> archives;  // 0.1.7, 0.1.8
  std::vector<Snapshot> trees;     // as the archives hold them
};

// The swap's steps, each given a point where the run stops dead (no clean-up runs).
TEST_F(InstallRecoveryTest, ANextRunFinishesOrRollsBackASwapStoppedBetweenItsSteps) {
  enum class Stop { before, after };
  struct Case {
    const char* name;
    bool exchange_works;
    int step;  // 1: exchange or first move, 2: second move
    Stop stop;
    bool tree_missing_after_stop;
    int installed;  // index of the tree in place after the next run's recovery
  } cases[] = {
      {"before the exchange", true, 1, Stop::before, false, 0},
      {"after the exchange", true, 1, Stop::after, false, 1},
      {"before moving the old tree aside", false, 1, Stop::before, false, 0},
      {"between the two moves", false, 2, Stop::before, true, 0},
      {"after the two moves", false, 2, Stop::after, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwapOps ops = system_swap_ops();
    int moves = 0;
    auto stopping = [&](auto real) {
      return [&, real](const fs::path& a, const fs::path& b) {
        ++moves;
        if (moves == c.step && c.stop == Stop::before) _exit(0);
        int r = real(a, b);
        if (moves == c.step && c.stop == Stop::after) _exit(0);
        return r;
      };
    };
    if (c.exchange_works) {
      ops.exchange = stopping(ops.exchange);
    } else {
      ops.exchange = [](const fs::path&, const fs::path&) {
        errno = EINVAL;
        return -1;
      };
      ops.rename = stopping(ops.rename);
    }
    // A download of the killed run, and one that a live run still holds.
    test::write_file(dir.path() / "tmp/keldrin-update-dead01", "partial");
    test::write_file(dir.path() / "tmp/keldrin-update-live01", "in use");
    int held = ::open((dir.path() / "tmp/keldrin-update-live01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    in_child([&] {
      (void)install_archive(archives[1], tree, "bin/keldrin", ops, linked_release_tools());
    });
    EXPECT_EQ(!fs::exists(tree), c.tree_missing_after_stop);

    ASSERT_TRUE(recover_interrupted_update(tree).ok());
    EXPECT_EQ(test::snapshot(tree), trees[c.installed]);
    ::close(held);
    fs::remove(dir.path() / "tmp/keldrin-update-live01");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    fs::remove_all(tree);
    fs::copy(dir.path() / "expected/0.1.7/keldrin", tree,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
}

// kill -9 at random moments while a child swaps the two releases back and forth by the
// fallback moves. A short pause after each move widens the window between them.
TEST_F(InstallRecoveryTest, KillingTheFallbackSwapNeverLeavesTheTreeMissingOrMixed) {
  SwapOps ops = system_swap_ops();
  ops.exchange = [](const fs::path&, const fs::path&) {
    errno = EINVAL;
    return -1;
  };
  ops.rename = [](const fs::path& a, const fs::path& b) {
    int r = ::rename(a.c_str(), b.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return r;
  };
  std::mt19937 random(20251216);
  std::uniform_int_distribution<int> delay_us(1000, 40000);
  int windows_hit = 0;
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (std::size_t i = 0;; ++i) {
        (void)install_archive(archives[(i + 1) % 2], tree, "bin/keldrin", ops,
                              linked_release_tools());
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!fs::exists(tree)) ++windows_hit;

    ASSERT_TRUE(recover_interrupted_update(tree).ok());
    auto now = test::snapshot(tree);
    EXPECT_TRUE(now == trees[0] || now == trees[1]) << "the tree is neither release";
    ASSERT_EQ(leftovers(), std::vector<std::string>{});
  }
  std::cout << "kill -9 landed between the two moves in " << windows_hit << " of " << kRounds
            << " rounds\n";
}

// A failure of the second move whose restore fails too leaves the old tree in the staging
// folder (the error says where); the next run puts it back.
TEST_F(InstallRecoveryTest, ANextRunPutsBackATreeThatCouldNotBeRestored) {
  SwapOps ops = system_swap_ops();
  ops.exchange = [](const fs::path&, const fs::path&) {
    errno = EINVAL;
    return -1;
  };
  int moves = 0;
  ops.rename = [&moves](const fs::path& a, const fs::path& b) {
    if (++moves >= 2) {
      errno = EIO;
      return -1;
    }
    return ::rename(a.c_str(), b.c_str());
  };
  auto status = install_archive(archives[1], tree, "bin/keldrin", ops, linked_release_tools());
  ASSERT_FALSE(status.ok());
  ASSERT_FALSE(fs::exists(tree));
  ASSERT_TRUE(recover_interrupted_update(tree).ok());
  EXPECT_EQ(test::snapshot(tree), trees[0]);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

}  // namespace
}  // namespace keldrin::updater
