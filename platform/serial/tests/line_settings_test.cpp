/*
 * Checks LineSettingsFromDcb, which writes a DCB built from settings text into a termios. It sets
 * both speeds, the CSIZE bits, PARENB with INPCK, PARODD, CMSPAR for mark and space, and CSTOPB.
 * It always sets CLOCAL and CREAD and sets flow flags only when a handshake asks for them. c_lflag
 * is left alone. A DCB the line cannot carry is refused, and the termios is then left as it was.
 */
#include "platform/serial/line_settings.h"

#include <gtest/gtest.h>

namespace talvern::platform {
namespace {

// A cooked starting state with IXON and a 38400 speed, so each case can see which bits the mapping
// sets, clears or leaves untouched.
termios Canonical() {
  termios t{};
  t.c_cflag = CS8 | CREAD;
  t.c_iflag = ICRNL | IXON;
  t.c_lflag = ICANON | ECHO;
  cfsetspeed(&t, B38400);
  return t;
}

TEST(LineSettingsFromDcb, maps_settings_text_to_termios) {
  struct Case {
    const char* text;
    speed_t speed;
    tcflag_t size;
    bool parity, odd, stick, twoStops;
  };
  // Mark parity maps to PARODD with CMSPAR, and space to CMSPAR alone. With 5 data bits, 1.5 stop
  // bits maps to CSTOPB.
  const Case cases[] = {
      {"9600,o,7,1", B9600, CS7, true, true, false, false},
      {"19200,e,8,2", B19200, CS8, true, false, false, true},
      {"1200,n,8,1", B1200, CS8, false, false, false, false},
      {"9600,m,8,1", B9600, CS8, true, true, true, false},
      {"9600,s,6,1", B9600, CS6, true, false, true, false},
      {"300,n,5,1.5", B300, CS5, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DCB dcb;
    ASSERT_EQ(BuildCommDCB(c.text, &dcb), ERROR_SUCCESS);
    termios t = Canonical();
    ASSERT_EQ(LineSettingsFromDcb(dcb, &t), ERROR_SUCCESS);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
    EXPECT_EQ((t.c_cflag & CMSPAR) != 0, c.stick);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
    // CLOCAL and CREAD are always set. CRTSCTS, IXON and IXOFF are cleared when there is no
    // handshake, although Canonical set IXON.
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_lflag, Canonical().c_lflag);  // raw mode is the port's business, not this one's
  }
}

// t is reused, so the second conversion must clear the CRTSCTS that the first set: the mapping
// overwrites the flow flags rather than adding to them.
TEST(LineSettingsFromDcb, maps_handshakes) {
  DCB dcb;
  termios t = Canonical();
  ASSERT_EQ(BuildCommDCB("9600,n,8,1,p", &dcb), ERROR_SUCCESS);
  ASSERT_EQ(LineSettingsFromDcb(dcb, &t), ERROR_SUCCESS);
  EXPECT_TRUE(t.c_cflag & CRTSCTS);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  ASSERT_EQ(BuildCommDCB("9600,n,8,1,x", &dcb), ERROR_SUCCESS);
  ASSERT_EQ(LineSettingsFromDcb(dcb, &t), ERROR_SUCCESS);
  EXPECT_FALSE(t.c_cflag & CRTSCTS);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), IXON | IXOFF);
}

TEST(LineSettingsFromDcb, refuses_what_a_line_cannot_do_and_keeps_termios) {
  DCB good;
  ASSERT_EQ(BuildCommDCB("9600,o,7,1", &good), ERROR_SUCCESS);
  // Copies the accepted DCB and changes one member, so each entry fails for a single reason.
  auto with = [&](auto change) {
    DCB dcb = good;
    change(dcb);
    return dcb;
  };
  // Refused are: a 14400 speed, a zero speed, a zero size, size 9, parity 5, stop code 3, 1.5 stop
  // bits with 7 data bits, and two stop bits with 5 data bits.
  const DCB bad[] = {
      with([](DCB& d) { d.BaudRate = 14400; }),
      with([](DCB& d) { d.BaudRate = 0; }),
      with([](DCB& d) { d.ByteSize = 0; }),  // a cleared block given only a speed
      with([](DCB& d) { d.ByteSize = 9; }),
      with([](DCB& d) { d.Parity = 5; }),
      with([](DCB& d) { d.StopBits = 3; }),
      with([](DCB& d) { d.StopBits = ONE5STOPBITS; }),
      with([](DCB& d) { d.ByteSize = 5; d.StopBits = TWOSTOPBITS; }),
  };
  for (const DCB& dcb : bad) {
    termios t = Canonical();
    EXPECT_EQ(LineSettingsFromDcb(dcb, &t), ERROR_INVALID_PARAMETER);
    // c_cflag and c_iflag are unchanged, so every check runs before anything is written.
    EXPECT_EQ(t.c_cflag, Canonical().c_cflag);
    EXPECT_EQ(t.c_iflag, Canonical().c_iflag);
  }
}

}  // namespace
}  // namespace talvern::platform
