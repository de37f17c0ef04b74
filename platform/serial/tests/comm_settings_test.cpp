/*
 * Checks that BuildCommDCB reads settings text of the form baud,parity,size,stop[,handshake] into
 * a DCB. Accepted texts set the named members and a default flow control. A text naming only some
 * fields leaves the others as they were. Rejected text returns ERROR_INVALID_PARAMETER and writes
 * nothing into the block.
 */
#include "platform/serial/comm_settings.h"

#include <gtest/gtest.h>

namespace talvern::platform {
namespace {

// One accepted text together with the DCB members it must produce.
struct GoodText {
  const char* text;
  DWORD baud;
  BYTE parity;
  BYTE byteSize;
  BYTE stopBits;
};

TEST(BuildCommDCB, reads_baud_parity_size_and_stop_bits) {
  // The less obvious cases: "96" gives 9600. A "COM2:" prefix is skipped. "110,n,8" without a stop
  // field gives two stop bits, while "110,n,8,1" gives one.
  const GoodText cases[] = {
      {"9600,o,7,1", 9600, ODDPARITY, 7, ONESTOPBIT},
      {"19200,N,8,2", 19200, NOPARITY, 8, TWOSTOPBITS},
      {"300,E,5,1.5", 300, EVENPARITY, 5, ONE5STOPBITS},
      {"1200,m,8,1", 1200, MARKPARITY, 8, ONESTOPBIT},
      {"4800,S,6,1", 4800, SPACEPARITY, 6, ONESTOPBIT},
      {"96,e,7,1", 9600, EVENPARITY, 7, ONESTOPBIT},
      {"COM2:9600,n,8,1", 9600, NOPARITY, 8, ONESTOPBIT},
      {"110,n,8", 110, NOPARITY, 8, TWOSTOPBITS},
      {"110,n,8,1", 110, NOPARITY, 8, ONESTOPBIT},
  };
  for (const GoodText& c : cases) {
    SCOPED_TRACE(c.text);
    DCB dcb;
    ASSERT_EQ(BuildCommDCB(c.text, &dcb), ERROR_SUCCESS);
    EXPECT_EQ(dcb.BaudRate, c.baud);
    EXPECT_EQ(dcb.Parity, c.parity);
    // fParity is set for every parity letter except n.
    EXPECT_EQ(dcb.fParity, c.parity != NOPARITY);
    EXPECT_EQ(dcb.ByteSize, c.byteSize);
    EXPECT_EQ(dcb.StopBits, c.stopBits);
    // Without a handshake field all four flow controls are off, and DTR and RTS are simply
    // enabled.
    EXPECT_FALSE(dcb.fOutX || dcb.fInX || dcb.fOutxCtsFlow || dcb.fOutxDsrFlow);
    EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_ENABLE);
    EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_ENABLE);
  }
}

// The preset parity, size and stop bits must survive a text that names only the speed.
TEST(BuildCommDCB, changes_only_the_members_the_text_names) {
  DCB dcb;
  dcb.Parity = EVENPARITY;
  dcb.ByteSize = 7;
  dcb.StopBits = TWOSTOPBITS;
  ASSERT_EQ(BuildCommDCB("2400", &dcb), ERROR_SUCCESS);
  EXPECT_EQ(dcb.BaudRate, 2400u);
  EXPECT_EQ(dcb.Parity, EVENPARITY);
  EXPECT_EQ(dcb.ByteSize, 7);
  EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
}

// One DCB is reused, so "P" must also clear the XON/XOFF flags that "x" set: a handshake field
// replaces the earlier one rather than adding to it.
TEST(BuildCommDCB, reads_handshake_field) {
  DCB dcb;
  ASSERT_EQ(BuildCommDCB("9600,n,8,1,x", &dcb), ERROR_SUCCESS);
  EXPECT_TRUE(dcb.fOutX && dcb.fInX);
  EXPECT_FALSE(dcb.fOutxCtsFlow);
  ASSERT_EQ(BuildCommDCB("9600,n,8,1,P", &dcb), ERROR_SUCCESS);
  EXPECT_FALSE(dcb.fOutX || dcb.fInX);
  EXPECT_TRUE(dcb.fOutxCtsFlow && dcb.fOutxDsrFlow);
  EXPECT_EQ(dcb.fRtsControl, RTS_CONTROL_HANDSHAKE);
  EXPECT_EQ(dcb.fDtrControl, DTR_CONTROL_HANDSHAKE);
}

TEST(BuildCommDCB, rejects_bad_text_and_keeps_block) {
  // The cases are an empty text, an unknown parity letter, sizes 9 and 4, stop bits 3 and 1.2, a
  // non-numeric speed, an empty field, an unknown handshake, a sixth field, a negative or
  // overflowing speed, a two-letter parity and the wrong separator.
  const char* cases[] = {
      "",           "9600,q,8,1",    "9600,o,9,1",   "9600,o,4,1",        "9600,o,7,3",
      "9600,o,7,1.2", "abc,n,8,1",   "9600,,8,1",    "9600,n,8,1,z",      "9600,n,8,1,x,1",
      "-9600,n,8,1", "99999999999,n,8,1", "9600,no,8,1", "9600;n;8;1",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    DCB dcb;
    // Sentinel values that would show any member written before the parse failed.
    dcb.BaudRate = 1234;
    dcb.Parity = MARKPARITY;
    dcb.ByteSize = 6;
    EXPECT_EQ(BuildCommDCB(text, &dcb), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(dcb.BaudRate, 1234u);
    EXPECT_EQ(dcb.Parity, MARKPARITY);
    EXPECT_EQ(dcb.ByteSize, 6);
    // fBinary stays false, so nothing of a successful parse reached the block.
    EXPECT_FALSE(dcb.fBinary);
  }
}

}  // namespace
}  // namespace talvern::platform
