/*
 * Checks OpenWithDesktop against fake xdg-open scripts placed first on PATH. Each script writes
 * the argument it received to a file and ends in a chosen way: exit 0, exit 3 or being killed. The
 * test then runs the Qt event loop until the callback arrives, and compares its verdict and the
 * received path.
 */
#include "platform/desktop/desktop_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "testing/qt_events.h"
#include "testing/test_environment.h"

namespace talvern::platform {
namespace {

// Puts an xdg-open of the test's making first on the path (none at all for an empty script).
void InstallOpener(const std::string& script) {
  const std::string folder = talvern::testing::TestDir() + "/bin";
  const std::string path = folder + "/xdg-open";
  mkdir(folder.c_str(), 0700);
  std::remove(path.c_str());
  if (!script.empty()) {
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    chmod(path.c_str(), 0700);
  }
  // With an empty script, PATH holds only the folder, which now has no xdg-open, so the opener
  // cannot be started.
  setenv("PATH", (script.empty() ? folder : folder + ":" + std::getenv("PATH")).c_str(), 1);
}

TEST(DesktopOpen, the_document_reaches_the_opener_and_its_verdict_comes_back) {
  // argc and argv are static because QCoreApplication keeps references to them for its whole life.
  static int argc = 1;
  static char name[] = "desktop_open_test";
  static char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const std::string received = talvern::testing::TestDir() + "/received";
  const struct {
    const char* name;
    std::string script;
    bool opened;
  } cases[] = {
      {"opened", "printf %s \"$1\" > '" + received + "'; exit 0", true},
      {"no program for it", "printf %s \"$1\" > '" + received + "'; exit 3", false},
      {"killed", "printf %s \"$1\" > '" + received + "'; kill -9 $$", false},
      {"no opener at all", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is removed first so that a result left from an earlier case cannot pass.
    std::remove(received.c_str());
    InstallOpener(c.script);
    std::optional<bool> verdict;
    // The space in the path checks that it reaches the script as one argument.
    OpenWithDesktop("/tmp/help pages/index.html", [&](bool opened) { verdict = opened; });
    EXPECT_FALSE(verdict) << "reported before the opener ended";
    ASSERT_TRUE(talvern::testing::RunEventsUntil([&] { return verdict.has_value(); }));
    EXPECT_EQ(*verdict, c.opened);
    if (!c.script.empty()) {
      std::stringstream text;
      text << std::ifstream(received).rdbuf();
      EXPECT_EQ(text.str(), "/tmp/help pages/index.html");
    }
  }
}

}  // namespace
}  // namespace talvern::platform
