/*
 * Checks the numeric setting rules of the configuration tree. FindNumericRule looks a rule up by
 * setting name, and the lowercase "readinterval" row shows that case does not matter.
 * ApplyNumericRule turns the stored text into the number the server uses. The tests also cover the
 * rules' defaults, names that have no rule, and how LeadingDecimal reads a number from the front
 * of a text.
 */
#include "server/config/config_tree.h"

#include <gtest/gtest.h>

namespace talvern::tree {
namespace {

struct ClampCase {
  const char* name;
  const char* text;
  std::int32_t expected;
};

TEST(ConfigTree, clamps_stored_numbers_as_the_server_reads_them) {
  // Each row gives a name, its stored text and the result. For example, "PortNumber" "0" gives 1
  // and "70000" gives 59999, "InitializeWaitTime" "abc" gives 500, "DisableComm" "12ab" gives 1,
  // and "CommDevice" "256" gives 0.
  const ClampCase cases[] = {
      {"ReadInterval", "-5", 0},          {"readinterval", "400000", 300000},
      {"ReadInterval", "2500", 2500},     {"PortNumber", "0", 1},
      {"PortNumber", "70000", 59999},     {"ResponseWaitTime", "10", 50},
      {"HostResolveTimeout", "99", 100},  {"InitializeWaitTime", "abc", 500},
      {"ReadTOConst", "-1", 20},          {"WriteTOFactor", "1001", 1000},
      {"ForceProtocolIndex", "-7", -1},   {"ForceProtocolIndex", "101", 100},
      {"BufSize", "5", 20},               {"XNSRecovery", "7", 1},
      {"XNSRecovery", "2", 2},            {"XNSRecovery", "", 0},
      {"FailCount", "0", 3},              {"FailCount", "", 3},
      {"FailCount", "21", 20},            {"DeferCount", "3", 2},
      {"CommDevice", "256", 0},           {"CommDevice", "-1", 0},
      {"AccessTimeMinimal", "0", 0},      {"AccessTimeMinimal", "99999", 20000},
      {"DisableComm", "12ab", 1},         {"ForceQuality", "99999999999", 1},
  };
  for (const auto& c : cases) {
    const auto rule = FindNumericRule(c.name);
    // An assert rather than an expect: it stops the test before *rule is dereferenced when the
    // name has no rule.
    ASSERT_TRUE(rule) << c.name;
    EXPECT_EQ(ApplyNumericRule(*rule, c.text), c.expected) << c.name << "=" << c.text;
  }
}

TEST(ConfigTree, defaults_and_unknown_names) {
  EXPECT_EQ(FindNumericRule("ReadInterval")->defaultValue, 2500);
  EXPECT_EQ(FindNumericRule("AccessTimeMinimal")->defaultValue, -1);
  // A name missing from the rule table gives an empty result rather than a default rule.
  EXPECT_FALSE(FindNumericRule("Serial"));
  EXPECT_FALSE(FindNumericRule("_tagReading"));
}

TEST(ConfigTree, leading_decimal_reads_digits_up_to_the_first_other_character) {
  EXPECT_EQ(LeadingDecimal("  -42x"), -42);
  EXPECT_EQ(LeadingDecimal("x42"), 0);
  EXPECT_EQ(LeadingDecimal(""), 0);
  // A number too large for 32 bits stops at 2147483647 instead of wrapping.
  EXPECT_EQ(LeadingDecimal("99999999999999999999"), 2147483647);
}

}  // namespace
}  // namespace talvern::tree
