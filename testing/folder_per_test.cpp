/*
 * Registers a gtest listener that, before each test starts, enters a folder named test-1, test-2
 * and so on, in run order.
 */
#include "testing/folder_per_test.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_environment.h"

namespace talvern::testing {
namespace {

class FolderPerTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    if (!EnterTestFolder("test-" + std::to_string(++count_))) ADD_FAILURE() << "no folder for the test";
  }
  int count_ = 0;
};

}  // namespace

bool GiveEachTestItsOwnFolder() {
  // The static initializer runs once, so repeated calls add only one listener.
  static const bool given = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FolderPerTest);  // gtest owns it
    return true;
  }();
  return given;
}

}  // namespace talvern::testing
