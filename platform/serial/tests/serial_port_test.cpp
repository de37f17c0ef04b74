/*
 * Checks SerialPort against a pseudo-terminal, with the test acting as the instrument on the
 * master side. Each test opens the port, then applies a DCB, then COMMTIMEOUTS. The tests cover
 * line settings and their restoring on close, exclusive opening, and the read and write time-out
 * rules. They also cover the caller's wait limit, stop descriptors, purging, and a hang-up that is
 * latched as CE_IOE.
 */
#include "platform/serial/serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_environment.h"

namespace talvern::platform {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal stands in for the instrument line: the port opens the slave side, the test
// plays the instrument on the master side and reads the line settings back from its own slave fd.
class SerialPortTest : public ::testing::Test {
 protected:
  // The fixture keeps its own slave descriptor open so that tcgetattr can read back what the port
  // applied.
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    path_ = ttyname(slave_);
  }
  // This runs after tests that already called Close, so a second Close must do nothing harmful.
  void TearDown() override {
    port_.Close();
    close(master_);
    close(slave_);
  }

  // Opening comes first and settings come second. A {} time-out block is all zeros, under which a
  // read waits until its buffer is full.
  void OpenWith(const char* settings, const COMMTIMEOUTS& timeouts) {
    ASSERT_EQ(port_.Open(path_), ERROR_SUCCESS);
    DCB dcb;
    ASSERT_EQ(BuildCommDCB(settings, &dcb), ERROR_SUCCESS);
    ASSERT_EQ(port_.SetCommState(dcb), ERROR_SUCCESS);
    ASSERT_EQ(port_.SetCommTimeouts(timeouts), ERROR_SUCCESS);
  }

  void Send(const std::string& text) {
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The pty hands bytes over asynchronously; wait until the port has them queued.
  void WaitQueued(DWORD count) {
    // Polls the queued-input count every 5 ms for up to 10 s.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    COMSTAT status;
    do {
      ASSERT_EQ(port_.ClearCommError(nullptr, &status), ERROR_SUCCESS);
      if (status.cbInQue >= count) return;
      std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < deadline);
    FAIL() << "only " << status.cbInQue << " bytes arrived";
  }

  termios LineSettings() const {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  SerialPort port_;
  // Reads ask for at most 25 bytes, well inside this buffer.
  char buffer_[64] = {};
};

constexpr int kSafetyLimitMs = 30'000;  // only there so a broken time-out fails instead of hanging

// A pseudo-terminal keeps speed, stop bits and the parity sense but always reports 8 bits without
// parity; the full mapping is checked on plain termios values in line_settings_test.
TEST_F(SerialPortTest, applies_settings_to_line) {
  // Besides the settings, the port turns off canonical input, echo, signal characters, CR/NL
  // translation, software flow and output processing.
  OpenWith("19200,o,7,2", {});
  termios t = LineSettings();
  EXPECT_EQ(cfgetospeed(&t), B19200);
  EXPECT_EQ(cfgetispeed(&t), B19200);
  EXPECT_TRUE(t.c_cflag & PARODD);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);

  // SetCommState refuses the 14400 speed, and the earlier 19200 odd-parity settings stay in force.
  DCB unsupported;
  ASSERT_EQ(BuildCommDCB("14400,e,8,1", &unsupported), ERROR_SUCCESS);
  EXPECT_EQ(port_.SetCommState(unsupported), ERROR_INVALID_PARAMETER);
  t = LineSettings();
  EXPECT_EQ(cfgetospeed(&t), B19200);
  EXPECT_TRUE(t.c_cflag & PARODD);
}

TEST_F(SerialPortTest, restores_line_settings_on_close) {
  // The line is read before the port opens, while it is still in cooked mode.
  const termios before = LineSettings();
  ASSERT_TRUE(before.c_lflag & ICANON);
  OpenWith("19200,e,7,2,x", {});
  // Guards the test itself: the settings must really have changed, or equal values after Close
  // would prove nothing.
  ASSERT_NE(LineSettings().c_cflag, before.c_cflag);
  port_.Close();
  EXPECT_FALSE(port_.IsOpen());
  const termios after = LineSettings();
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

TEST_F(SerialPortTest, second_opener_is_refused_until_first_closes) {
  // While one SerialPort holds the line, a second gets ERROR_ACCESS_DENIED. Once the first closes,
  // the second may open.
  ASSERT_EQ(port_.Open(path_), ERROR_SUCCESS);
  SerialPort other;
  EXPECT_EQ(other.Open(path_), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(other.IsOpen());
  port_.Close();
  EXPECT_EQ(other.Open(path_), ERROR_SUCCESS);
}

TEST_F(SerialPortTest, open_reports_missing_or_unusable_port) {
  // A regular file is refused with the same ERROR_FILE_NOT_FOUND as a missing path or a malformed
  // COM name, and Fd stays -1.
  const std::string plainFile = talvern::testing::TestDir() + "/not-a-port";
  std::ofstream(plainFile) << "x";
  for (const std::string& name : {std::string("/dev/no-such-tty"), plainFile, std::string("LPT1"),
                                  std::string("COM"), std::string("COMx")}) {
    SCOPED_TRACE(name);
    SerialPort port;
    EXPECT_EQ(port.Open(name), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Fd(), -1);
  }
}

TEST_F(SerialPortTest, write_sends_bytes_and_read_returns_them_when_buffer_is_full) {
  OpenWith("9600,o,7,1", {});
  const std::string request = "*01X01\r";
  // The two-argument Write uses the default stop and wait arguments.
  const IoResult sent = port_.Write(request.data(), request.size());
  EXPECT_EQ(sent.status, IoStatus::kCompleted);
  EXPECT_EQ(sent.bytes, request.size());
  char got[16] = {};
  ASSERT_EQ(read(master_, got, sizeof got), static_cast<ssize_t>(request.size()));
  EXPECT_EQ(std::string(got, request.size()), request);

  // No time-outs: a read waits until its buffer is full and leaves the rest queued.
  Send("0123456789");
  // The third argument is a stop descriptor (-1 for none) and the fourth is the caller's wait
  // limit in milliseconds. The six bytes not taken stay queued for the next read.
  IoResult r = port_.Read(buffer_, 4, -1, kSafetyLimitMs);
  EXPECT_EQ(r.status, IoStatus::kCompleted);
  ASSERT_EQ(r.bytes, 4u);
  EXPECT_EQ(std::string(buffer_, 4), "0123");
  r = port_.Read(buffer_, 6, -1, kSafetyLimitMs);
  ASSERT_EQ(r.bytes, 6u);
  EXPECT_EQ(std::string(buffer_, 6), "456789");
}

// By the COMMTIMEOUTS rule the total time-out is 4 × 25 requested bytes + 100 = 200 ms. With no
// data, the read still counts as completed, with 0 bytes.
TEST_F(SerialPortTest, total_timeout_without_data_completes_with_no_bytes) {
  COMMTIMEOUTS to;
  to.ReadTotalTimeoutMultiplier = 4;
  to.ReadTotalTimeoutConstant = 100;
  OpenWith("9600,o,7,1", to);
  const IoResult r = port_.Read(buffer_, 25, -1, kSafetyLimitMs);
  EXPECT_EQ(r.status, IoStatus::kCompleted);
  EXPECT_EQ(r.bytes, 0u);
}

// After "12.5\r\n" arrives, a 100 ms gap ends the read with 6 of the 25 bytes asked for.
TEST_F(SerialPortTest, interval_timeout_ends_read_after_a_gap) {
  COMMTIMEOUTS to;
  to.ReadIntervalTimeout = 100;
  OpenWith("9600,o,7,1", to);
  Send("12.5\r\n");
  const IoResult r = port_.Read(buffer_, 25, -1, kSafetyLimitMs);
  EXPECT_EQ(r.status, IoStatus::kCompleted);
  ASSERT_EQ(r.bytes, 6u);
  EXPECT_EQ(std::string(buffer_, 6), "12.5\r\n");
}

// An interval time-out alone never ends a read that has no first byte. Only the caller's 300 ms
// limit does, and that ending is reported as kWaitExpired.
TEST_F(SerialPortTest, interval_timeout_does_not_start_before_the_first_byte) {
  COMMTIMEOUTS to;
  to.ReadIntervalTimeout = 1;
  OpenWith("9600,o,7,1", to);
  const IoResult r = port_.Read(buffer_, 25, -1, 300);
  EXPECT_EQ(r.status, IoStatus::kWaitExpired);
  EXPECT_EQ(r.bytes, 0u);
}

// A MAXDWORD interval with zero totals returns at once with whatever is queued, even 0 bytes.
// WaitQueued is needed because the pty delivers asynchronously.
TEST_F(SerialPortTest, maxdword_interval_returns_at_once_with_what_is_there) {
  COMMTIMEOUTS to;
  to.ReadIntervalTimeout = MAXDWORD;
  OpenWith("9600,o,7,1", to);
  IoResult r = port_.Read(buffer_, 25, -1, kSafetyLimitMs);
  EXPECT_EQ(r.status, IoStatus::kCompleted);
  EXPECT_EQ(r.bytes, 0u);
  Send("xy");
  WaitQueued(2);
  r = port_.Read(buffer_, 25, -1, kSafetyLimitMs);
  EXPECT_EQ(r.status, IoStatus::kCompleted);
  ASSERT_EQ(r.bytes, 2u);
  EXPECT_EQ(std::string(buffer_, 2), "xy");
}

// The read waits up to the 60 s constant for a first byte and returns as soon as one arrives, here
// about 100 ms later with 1 byte.
TEST_F(SerialPortTest, maxdword_interval_and_multiplier_return_on_first_byte) {
  COMMTIMEOUTS to;
  to.ReadIntervalTimeout = MAXDWORD;
  to.ReadTotalTimeoutMultiplier = MAXDWORD;
  to.ReadTotalTimeoutConstant = 60'000;
  OpenWith("9600,o,7,1", to);
  std::thread late([&] {
    std::this_thread::sleep_for(100ms);
    Send("z");
  });
  // kSafetyLimitMs is shorter than the 60 s constant, so a read that ignored the first byte would
  // end as kWaitExpired and fail the status check.
  const IoResult r = port_.Read(buffer_, 25, -1, kSafetyLimitMs);
  late.join();
  EXPECT_EQ(r.status, IoStatus::kCompleted);
  EXPECT_EQ(r.bytes, 1u);
}

// The caller's 200 ms limit is shorter than the 60 s total time-out. It ends the read as
// kWaitExpired but still reports the 2 bytes already read.
TEST_F(SerialPortTest, caller_wait_limit_ends_a_longer_read) {
  COMMTIMEOUTS to;
  to.ReadTotalTimeoutConstant = 60'000;
  OpenWith("9600,o,7,1", to);
  Send("ab");
  const IoResult r = port_.Read(buffer_, 25, -1, 200);
  EXPECT_EQ(r.status, IoStatus::kWaitExpired);
  EXPECT_EQ(r.bytes, 2u);
}

// The stop descriptor becomes readable once the eventfd counter is written. The waiting read then
// returns kStopped, and wait_for keeps a broken stop from hanging the test.
TEST_F(SerialPortTest, stop_event_ends_a_waiting_read) {
  OpenWith("9600,o,7,1", {});
  const int stop = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(stop, 0);
  auto reading = std::async(std::launch::async, [&] { return port_.Read(buffer_, 25, stop, kSafetyLimitMs); });
  std::this_thread::sleep_for(100ms);
  const std::uint64_t one = 1;
  ASSERT_EQ(write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  ASSERT_EQ(reading.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reading.get().status, IoStatus::kStopped);
  close(stop);
}

// The stop is already readable and two bytes are queued. The read reports kStopped yet keeps the
// bytes. A pipe works as the stop here, as the eventfd did above.
TEST_F(SerialPortTest, stopped_read_keeps_bytes_already_received) {
  OpenWith("9600,o,7,1", {});
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  Send("ab");
  WaitQueued(2);
  ASSERT_EQ(write(stop[1], "s", 1), 1);
  const IoResult r = port_.Read(buffer_, 25, stop[0], kSafetyLimitMs);
  EXPECT_EQ(r.status, IoStatus::kStopped);
  ASSERT_EQ(r.bytes, 2u);
  EXPECT_EQ(std::string(buffer_, 2), "ab");
  close(stop[0]);
  close(stop[1]);
}

// With nobody reading the master side, the 200 ms write time-out completes the write as kCompleted
// with fewer bytes than given, not as a failure.
TEST_F(SerialPortTest, write_timeout_completes_with_the_bytes_that_fit) {
  COMMTIMEOUTS to;
  to.WriteTotalTimeoutConstant = 200;
  OpenWith("9600,o,7,1", to);
  const std::vector<char> flood(4 << 20, 'x');  // more than the line can hold while nobody reads
  const IoResult r = port_.Write(flood.data(), flood.size(), -1, kSafetyLimitMs);
  EXPECT_EQ(r.status, IoStatus::kCompleted);
  EXPECT_LT(r.bytes, flood.size());
}

// After the purge the error mask and the input queue are empty. Under the MAXDWORD interval, the
// read returns 0 bytes at once. An unknown purge mask is refused.
TEST_F(SerialPortTest, purge_drops_pending_input) {
  COMMTIMEOUTS to;
  to.ReadIntervalTimeout = MAXDWORD;
  OpenWith("9600,o,7,1", to);
  Send("stale reply\r");
  WaitQueued(12);
  ASSERT_EQ(port_.PurgeComm(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR),
            ERROR_SUCCESS);
  DWORD errors = 99;
  COMSTAT status;
  ASSERT_EQ(port_.ClearCommError(&errors, &status), ERROR_SUCCESS);
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(status.cbInQue, 0u);
  EXPECT_EQ(port_.Read(buffer_, 25).bytes, 0u);
  EXPECT_EQ(port_.PurgeComm(0x10), ERROR_INVALID_PARAMETER);
}

// Closing the master hangs up the line and fails the read. The failure is kept as CE_IOE for the
// next ClearCommError, which clears it, so the call after that reports 0.
TEST_F(SerialPortTest, hung_up_line_fails_the_read_and_reports_io_error) {
  OpenWith("9600,o,7,1", {});
  close(master_);
  master_ = -1;
  const IoResult r = port_.Read(buffer_, 25, -1, kSafetyLimitMs);
  EXPECT_EQ(r.status, IoStatus::kFailed);
  EXPECT_NE(r.error, 0u);
  DWORD errors = 0;
  ASSERT_EQ(port_.ClearCommError(&errors, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(errors, CE_IOE);
  ASSERT_EQ(port_.ClearCommError(&errors, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(errors, 0u);
}

}  // namespace
}  // namespace talvern::platform
