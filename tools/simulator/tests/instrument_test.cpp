/*
 * Checks the protocol layer beneath the simulator without any sockets: ParseRequest splitting
 * request texts, Instrument answering per device family, FormatReading, and PlanReply turning an
 * answer and an optional Fault into the byte steps sent on the wire. Each expected string is the
 * exact reply text, so a change to echo, width or case in the instrument shows up here first. One
 * test repeats answers under several user locales, showing that reading format and letter case do
 * not follow the process locale.
 */
#include <gtest/gtest.h>

#include "testing/user_locale.h"
#include "tools/simulator/fault.h"
#include "tools/simulator/instrument.h"

namespace talvern::sim {
namespace {

TEST(ParseRequest, splits_address_letter_register_and_data) {
  struct Case {
    const char* text;
    bool valid;
    int address;
    const char* addressText;
    char letter;
    const char* reg;
    const char* data;
  };
  // A request is '*', an optional two-hex-digit address, a command letter, a two-character
  // register and optional data; "C7" is hex for 199 and "0A" for 10, and a lower-case letter such
  // as z is reported as Z.
  const Case cases[] = {
      {"*01X01", true, 1, "01", 'X', "01", ""},
      {"*X01\r", true, 0, "", 'X', "01", ""},         // address 0 carries no digits
      {"*C7R08", true, 199, "C7", 'R', "08", ""},     // highest address
      {"*0AW0520007D", true, 10, "0A", 'W', "05", "20007D"},
      {"*01E03", true, 1, "01", 'E', "03", ""},       // two-state command behind an address
      {"*D03", true, 0, "", 'D', "03", ""},           // 'D' is a hex digit but no address here
      {"*01z02", true, 1, "01", 'Z', "02", ""},
      {"01X01", false, 0, "", 0, "", ""},             // no '*'
      {"*01SR1", false, 0, "", 0, "", ""},            // not a command letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedRequest r = ParseRequest(c.text);
    EXPECT_EQ(r.valid, c.valid);
    // Fields of a refused text are not compared, since only validity matters for it.
    if (!c.valid) continue;
    EXPECT_EQ(r.address, c.address);
    EXPECT_EQ(r.addressText, c.addressText);
    EXPECT_EQ(r.letter, c.letter);
    EXPECT_EQ(r.reg, c.reg);
    EXPECT_EQ(r.data, c.data);
  }
}

TEST(Instrument, answers_each_command_family_with_echo_and_data) {
  Instrument inst(1);
  inst.Set("X01", "23.456");
  inst.Set("U01", "A");
  inst.Set("G05", "123456");
  struct Step {
    const char* request;
    const char* answer;
  };
  // Each answer echoes address text, letter and register before its data; a write or control
  // command answers with the echo alone, and unset registers read as zero in their own width, six
  // hex digits for R and three decimals for X.
  const Step steps[] = {
      {"*01X01", "01X0123.456"},
      {"*01U01", "01U01A"},
      {"*01G05", "01G05123456"},
      {"*01R14", "01R14000000"},          // unset register reads as zero
      {"*01X02", "01X020.000"},
      {"*01W14200a7d", "01W14"},          // write acknowledged by its echo
      {"*01R14", "01R14200A7D"},          // and read back in upper case
      {"*01P05000001", "01P05"},
      {"*01G05", "01G05000001"},
      {"*01Z02", "01Z02"},
      {"*01E03", "01E03"},
      {"*01V01", "01V01000000"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.request);
    EXPECT_EQ(inst.Answer(ParseRequest(s.request)), s.answer);
  }
  // The E command leaves its letter in register D03, where Get can see it afterwards.
  EXPECT_EQ(inst.Get("D03"), "E");
  // A text ParseRequest refuses gets an empty answer, which the simulator sends as nothing.
  EXPECT_EQ(inst.Answer(ParseRequest("*01SR1")), "");
}

TEST(Instrument, families_offer_the_setup_registers_their_drivers_read) {
  // Device type 3 is family A and 14 family B; each offers its own setup registers with preset
  // values, A answering R08 with 01 and B R0C with 10, while A holds no R0C at all.
  Instrument a(3), b(14);
  EXPECT_EQ(a.family(), Family::A);
  EXPECT_EQ(b.family(), Family::B);
  EXPECT_EQ(a.Answer(ParseRequest("*02R08")), "02R0801");
  EXPECT_EQ(a.Answer(ParseRequest("*02R07")), "02R0700");
  EXPECT_EQ(b.Answer(ParseRequest("*02R0C")), "02R0C10");
  EXPECT_EQ(b.Answer(ParseRequest("*02R07")), "02R0700");
  EXPECT_EQ(b.Answer(ParseRequest("*02R05")), "02R0500");
  EXPECT_FALSE(a.Get("R0C").has_value());
}

TEST(Instrument, family_c_answers_reads_in_words_and_keeps_registers) {
  Instrument c(22);
  EXPECT_EQ(c.family(), Family::C);
  // Family C replies to reads without an echo, with a fixed text while no reading is set and a
  // line of labelled values for V01; writes and control commands still answer with the echo.
  EXPECT_EQ(c.Answer(ParseRequest("*01X01")), "2F41DC");  // no reading yet
  EXPECT_EQ(c.Answer(ParseRequest("*01V01")), "T_25.50;H_45.25;D_12.75");
  c.Set("U01", "Battery On, Low");
  EXPECT_EQ(c.Answer(ParseRequest("*01U01")), "Battery On, Low");
  c.Set("X02", "A2D=1234");
  EXPECT_EQ(c.Answer(ParseRequest("*01X02")), "A2D=1234");
  EXPECT_EQ(c.Answer(ParseRequest("*01W01001A")), "01W01");
  EXPECT_EQ(c.Answer(ParseRequest("*01R01")), "01R01001A");
  EXPECT_EQ(c.Answer(ParseRequest("*01Z04")), "01Z04");
  EXPECT_FALSE(c.Get("R0C").has_value());
}

TEST(FormatReading, always_carries_a_decimal_point) {
  // The default is three decimals; with zero decimals ".0" is still appended, so 1000 becomes
  // "1000.0".
  EXPECT_EQ(FormatReading(23.456), "23.456");
  EXPECT_EQ(FormatReading(-5, 1), "-5.0");
  EXPECT_EQ(FormatReading(1000, 0), "1000.0");
}

// The simulator runs inside test programs that take an engineer's locale: its readings keep their
// point and its letters their ASCII case (a Turkish 'i' has no one-byte capital).
TEST(Instrument, answers_alike_under_engineers_locales) {
  for (const char* name : {talvern::testing::kGermanLocale, talvern::testing::kFrenchLocale,
                           talvern::testing::kTurkishLocale}) {
    SCOPED_TRACE(name);
    talvern::testing::UserLocale locale(name);
    // Active must hold, or the body would run under the default locale and prove nothing.
    ASSERT_TRUE(locale.Active());
    EXPECT_EQ(FormatReading(23.456), "23.456");
    Instrument inst(1);
    EXPECT_EQ(inst.Answer(ParseRequest("*01W14info")), "01W14");
    // The written "info" must be stored and read back in upper case as plain ASCII "INFO" even
    // under the Turkish locale.
    EXPECT_EQ(inst.Answer(ParseRequest("*01R14")), "01R14INFO");
  }
}

// Concatenates the bytes of every step and drops their timing and actions, so a case compares only
// what reaches the wire.
std::string Joined(const std::vector<ReplyStep>& steps) {
  std::string out;
  for (const ReplyStep& s : steps) out += s.bytes;
  return out;
}

TEST(PlanReply, each_fault_shapes_what_is_sent) {
  const ParsedRequest req = ParseRequest("*05R14");
  const std::string answer = "05R14200A7D";
  struct Case {
    FaultKind kind;
    const char* sent;
  };
  // Delay and Split change only timing; Error sends the address, '?' and the number; the three
  // device-server texts replace the reply; WrongEcho turns register 14 into 15, WrongAddress 05
  // into 06, NoEcho drops the echo and Garbage replaces the data; close and reset faults send
  // nothing before, the full reply after.
  const Case cases[] = {
      {FaultKind::NoReply, ""},
      {FaultKind::Delay, "05R14200A7D\r"},
      {FaultKind::Split, "05R14200A7D\r"},
      {FaultKind::Error, "05?46\r"},
      {FaultKind::Serial, kSerialText},
      {FaultKind::Time, kTimeText},
      {FaultKind::Terminal, kTerminalText},
      {FaultKind::Text, "hello"},
      {FaultKind::WrongEcho, "05R15200A7D\r"},
      {FaultKind::WrongAddress, "06R14200A7D\r"},
      {FaultKind::NoEcho, "200A7D\r"},
      {FaultKind::Garbage, "05R14#%&*~\r"},
      {FaultKind::CloseBefore, ""},
      {FaultKind::CloseAfter, "05R14200A7D\r"},
      {FaultKind::ResetBefore, ""},
      {FaultKind::ResetAfter, "05R14200A7D\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FaultName(c.kind));
    Fault f;
    // Every field is filled for every kind, so each kind is seen to pick only the fields it uses.
    f.kind = c.kind;
    f.errorNumber = 46;
    f.text = "hello";
    f.parts = 3;
    f.delayMs = 250;
    const auto steps = PlanReply(req, answer, &f, "\r");
    EXPECT_EQ(Joined(steps), c.sent);
  }
  // Without a fault the answer goes out once, ended by whatever line end is passed, here "\r\n".
  EXPECT_EQ(Joined(PlanReply(req, answer, nullptr, "\r\n")), "05R14200A7D\r\n");
}

TEST(PlanReply, timing_and_connection_steps) {
  const ParsedRequest req = ParseRequest("*X01");
  Fault f;
  f.kind = FaultKind::Split;
  f.parts = 3;
  f.gapMs = 40;
  auto steps = PlanReply(req, "X0112.5", &f, "\r");
  // Three parts: the first goes at once, each later part waits gapMs, 40 ms here.
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].afterMs, 0);
  EXPECT_EQ(steps[1].afterMs, 40);
  EXPECT_EQ(steps[2].afterMs, 40);

  f.kind = FaultKind::Delay;
  f.delayMs = 300;
  steps = PlanReply(req, "X0112.5", &f, "\r");
  ASSERT_EQ(steps.size(), 1u);
  // A delay is one step that waits delayMs before sending the whole reply.
  EXPECT_EQ(steps[0].afterMs, 300);

  f.kind = FaultKind::ResetAfter;
  steps = PlanReply(req, "X0112.5", &f, "\r");
  ASSERT_EQ(steps.size(), 2u);
  // ResetAfter yields the reply step followed by a second step whose action resets the connection.
  EXPECT_EQ(steps[1].action, ReplyStep::Action::Reset);

  // Without address the error reply starts with '?'; a wrong address is put in front.
  f.kind = FaultKind::Error;
  f.errorNumber = 51;
  EXPECT_EQ(Joined(PlanReply(req, "X0112.5", &f, "\r")), "?51\r");
  f.kind = FaultKind::WrongAddress;
  // The answer "X0112.5" for a request without address comes out as "01X0112.5".
  EXPECT_EQ(Joined(PlanReply(req, "X0112.5", &f, "\r")), "01X0112.5\r");
  // A fault that bends an answer sends nothing where no instrument answers.
  f.kind = FaultKind::Delay;
  EXPECT_TRUE(PlanReply(req, "", &f, "\r").empty());
}

TEST(DeviceServerTexts, hold_the_words_the_drivers_look_for) {
  // These are the texts a device server sends in place of an instrument reply; each must hold the
  // word a driver checks for.
  EXPECT_NE(std::string(kSerialText).find("Serial"), std::string::npos);
  EXPECT_NE(std::string(kTimeText).find("Time"), std::string::npos);
  EXPECT_NE(std::string(kTerminalText).find("Terminal"), std::string::npos);
  // Each text stands for its own case: a time-out text must not read as the prompt, and so on.
  EXPECT_EQ(std::string(kSerialText).find("Terminal"), std::string::npos);
  EXPECT_EQ(std::string(kTerminalText).find("Serial"), std::string::npos);
  EXPECT_EQ(std::string(kTerminalText).find("Time"), std::string::npos);
}

TEST(Instrument, family_d_answers_lines_in_its_own_request_shapes) {
  // Device type 31 is family D, which answers V registers with its own line formats and also hears
  // the shapes without '*', such as "500V01" and "*SR052", on top of the ordinary register
  // requests.
  Instrument baro(31);
  EXPECT_EQ(baro.family(), Family::D);
  baro.Set("V07", "Over range");
  struct Step {
    const char* request;
    const char* answer;
  };
  // V07 returns the text set on it, while the unset V09 reads "No data".
  const Step steps[] = {
      {"*05V01", "1 2 3 25.0 C 1013.2 mbar"},
      {"500V01\r", "1 2 3 25.0 C 1013.2 mbar"},  // "*05V01" in the instrument's own shape
      {"*SR052\r", "5 7 1 2 3 4 5 6"},            // line 2 of unit 5
      {"500V03", "1 BARO01    0111111"},
      {"*05V07", "Over range"},
      {"*05V09", "No data"},
      {"*05W01100040\r", "05W01"},  // registers as in the other families
      {"*05R01", "05R01100040"},
      {"500R01", "05R01100040"},
      {"*05Z02", "05Z02"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.request);
    EXPECT_EQ(baro.Answer(ParseRequest(s.request)), s.answer);
  }
  // The other families do not hear these shapes.
  Instrument meter(1);
  // ParseRequest accepts these shapes, but an instrument of another family answers them with
  // nothing.
  EXPECT_EQ(meter.Answer(ParseRequest("500V01")), "");
  EXPECT_EQ(meter.Answer(ParseRequest("*SR012")), "");
  EXPECT_FALSE(ParseRequest("5X0V01").valid);
  // In the "*SR" shape the two hex characters after SR are the address, "0A" being 10, and the
  // last character names the line.
  EXPECT_EQ(ParseRequest("*SR0A2").address, 10);
}

}  // namespace
}  // namespace talvern::sim
