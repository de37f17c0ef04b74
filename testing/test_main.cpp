// Every test process gets a fresh folder for its hives and drive mappings, and every test a fresh
// folder of its own inside it, so no test reads or writes the machine's real configuration and a
// test program run whole gives each test what it gets when it runs alone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "testing/test_environment.h"

namespace {

class FolderPerTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    if (!talvern::testing::EnterTestFolder("test-" + std::to_string(++count_))) ADD_FAILURE() << "no folder for the test";
  }
  int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (!talvern::testing::EnterPrivateFolder("talvern-test")) return 2;
  setenv("LC_ALL", "C", 0);
  // Where the engineers' locales of testing/user_locale.h are; C and C.UTF-8 are built in.
  setenv("LOCPATH", TALVERN_TEST_LOCALE_DIR, 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("TALVERN_BIN_DIR", TALVERN_TEST_BIN_DIR, 0);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FolderPerTest);  // gtest owns it
  const int rc = RUN_ALL_TESTS();
  if (!getenv("TALVERN_KEEP_TEST_DIR")) talvern::testing::RemovePrivateFolder();
  return rc;
}
