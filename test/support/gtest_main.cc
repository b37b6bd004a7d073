// The main of every test binary: makes the build and source trees known to
// tests (and to programs they start) before any test runs.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("PORTUNE_BUILD_DIR", PORTUNE_BUILD_DIR, 0);
  setenv("PORTUNE_SOURCE_DIR", PORTUNE_SOURCE_DIR, 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
