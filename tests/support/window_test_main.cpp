// The main of every window test: a display is needed to run the tests, not to list them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv) && !testing::GTEST_FLAG(list_tests)) {
    std::fprintf(stderr, "no display: run under scripts/with-test-env.sh\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
