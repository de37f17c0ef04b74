// Every test process gets a fresh folder for its hives and drive mappings, so no test reads or writes
// the machine's real configuration and tests cannot see each other's data.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "testing/test_environment.h"

int main(int argc, char** argv) {
  if (!talvern::testing::EnterPrivateFolder("talvern-test")) return 2;
  setenv("LC_ALL", "C", 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("TALVERN_BIN_DIR", TALVERN_TEST_BIN_DIR, 0);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  if (!getenv("TALVERN_KEEP_TEST_DIR")) talvern::testing::RemovePrivateFolder();
  return rc;
}
