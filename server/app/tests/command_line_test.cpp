/*
 * Checks FindRegistrationSwitch against a table of command lines, and checks that JoinCommandLine
 * builds the line it is given from separate arguments.
 */
#include <gtest/gtest.h>

#include "server/app/command_line.h"

namespace talvern::server {
namespace {

TEST(RegistrationSwitch, counts_only_as_the_last_thing_on_the_command_line) {
  struct Case {
    const char* line;
    RegistrationSwitch expected;
  };
  // By this table, case and the slash or dash prefix do not matter, but the switch must end the
  // line exactly. A trailing space, a following word or a missing prefix gives kNone, while text
  // glued before the prefix still counts.
  const Case cases[] = {
      {"", RegistrationSwitch::kNone},
      {"/RegServer", RegistrationSwitch::kRegServer},
      {"-regserver", RegistrationSwitch::kRegServer},
      {"/REGSERVER", RegistrationSwitch::kRegServer},
      {"-UnregServer", RegistrationSwitch::kUnregServer},
      {"/unregserver", RegistrationSwitch::kUnregServer},
      {"-Embedding /RegServer", RegistrationSwitch::kRegServer},
      {"/RegServer extra", RegistrationSwitch::kNone},
      {"/RegServer /x", RegistrationSwitch::kNone},
      {"RegServer", RegistrationSwitch::kNone},
      {"/RegServe", RegistrationSwitch::kNone},
      {"/ RegServer", RegistrationSwitch::kNone},
      {"/RegServer ", RegistrationSwitch::kNone},
      {"x-y/UnregServer", RegistrationSwitch::kUnregServer},
  };
  for (const Case& c : cases) EXPECT_EQ(FindRegistrationSwitch(c.line), c.expected) << '"' << c.line << '"';
}

TEST(RegistrationSwitch, arguments_join_into_one_command_line) {
  EXPECT_EQ(JoinCommandLine({}), "");
  // A switch followed by another argument is no longer last, so kNone.
  EXPECT_EQ(FindRegistrationSwitch(JoinCommandLine({"/RegServer", "more"})), RegistrationSwitch::kNone);
  EXPECT_EQ(FindRegistrationSwitch(JoinCommandLine({"a", "-UnRegServer"})), RegistrationSwitch::kUnregServer);
}

}  // namespace
}  // namespace talvern::server
