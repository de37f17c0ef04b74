// The README's demonstration (what scripts/demo.sh runs once the build is there) on an engineer's
// desktop with German or Turkish settings: its data log shows the first meter's live readings at
// GOOD. It runs until the log has shown two different readings, with generous limits.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>

#include "testing/child_process.h"
#include "testing/private_bus.h"
#include "testing/user_locale.h"

namespace talvern::logger {
namespace {

using Clock = std::chrono::steady_clock;

void ExpectLiveGoodReadings(const char* locale) {
  talvern::testing::UserLocale user(locale);
  ASSERT_TRUE(user.Active()) << locale;
  talvern::testing::PrivateBus bus;
  ASSERT_TRUE(bus.Ok());
  // Unattended and without a window; on this test's bus; ended by the test once it has seen enough.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  setenv("TALVERN_DEMO_BUS", "1", 1);
  setenv("TALVERN_BUILD_DIR", TALVERN_BUILD_DIR, 1);
  setenv("DEMO_SECONDS", "600", 1);
  talvern::testing::ChildProcess demo({"bash", TALVERN_SOURCE_DIR "/scripts/demo-run.sh"},
                                      talvern::testing::ChildProcess::Pipes::kOutput);
  ASSERT_TRUE(demo.Started());

  // A data line as the demonstration prints it: day, time, the reading with the locale's decimal
  // comma (both locales group with '.'), the quality.
  const std::regex dataLine("  [0-9]+ ,[0-9:]+ +(-?[0-9.]*[0-9],[0-9]{2})   (.*)");
  std::set<std::string> readings;
  std::string output;
  const auto end = Clock::now() + std::chrono::seconds(240);
  while (readings.size() < 2 && Clock::now() < end) {
    const std::string line = demo.ReadLine(1000);
    if (line.empty()) {
      if (!demo.Running()) break;
      continue;
    }
    output += line + "\n";
    std::smatch match;
    if (!std::regex_match(line, match, dataLine)) continue;
    // Once the reading has come through it stays GOOD; a machine slow to start may log the item
    // before the server's first poll has answered.
    if (!readings.empty()) {
      EXPECT_EQ(match[2], "GOOD") << line;
    }
    if (match[2] == "GOOD") readings.insert(match[1]);
  }
  demo.Kill(SIGTERM);
  int status = 0;
  EXPECT_TRUE(demo.WaitForExit(60000, &status)) << "the demonstration did not end when asked";
  EXPECT_EQ(readings.size(), 2u) << output;
}

TEST(Demonstration, logs_live_readings_at_good_under_german_settings) {
  ExpectLiveGoodReadings(talvern::testing::kGermanLocale);
}

TEST(Demonstration, logs_live_readings_at_good_under_turkish_settings) {
  ExpectLiveGoodReadings(talvern::testing::kTurkishLocale);
}

}  // namespace
}  // namespace talvern::logger
