/*
 * Checks that serial port names resolve to device paths through a SERIALCOMM key. Each value name
 * in the key is a device path and its data is a COM name. It also checks that EnumerateSerialPorts
 * lists the entries, and that SerialPort can open a pseudo-terminal through a COM name registered
 * in that key.
 */
#include "platform/serial/port_names.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include "platform/serial/serial_port.h"

namespace talvern::platform {
namespace {

// SERIALCOMM as a machine would have it, in the test's own hive.
class PortNamesTest : public ::testing::Test {
 protected:
  // Creates the key in the test's hive. key_ keeps it open for the Map calls that follow.
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kSerialCommKey, "", KEY_ALL_ACCESS, key_.out(), nullptr),
              ERROR_SUCCESS);
  }
  // withTerminator picks whether the stored string ends in a terminator; both forms must resolve.
  void Map(const std::string& device, const std::string& name, bool withTerminator) {
    ASSERT_EQ(RegSetString(key_.get(), device, name, withTerminator), ERROR_SUCCESS);
  }
  ScopedKey key_;
};

TEST_F(PortNamesTest, com_name_resolves_through_serialcomm_entry) {
  Map("/dev/ttyUSB0", "COM3", true);
  Map("/dev/ttyACM1", "COM12", false);
  struct Case {
    const char* name;
    const char* device;
  } cases[] = {
      {"COM3", "/dev/ttyUSB0"},      {"com3", "/dev/ttyUSB0"},
      {"\\\\.\\COM12", "/dev/ttyACM1"}, {"Com12", "/dev/ttyACM1"},
      {"COM2", "/dev/ttyS1"},        {"\\\\.\\COM1", "/dev/ttyS0"},
      {"/dev/ttyUSB9", "/dev/ttyUSB9"}, {"\\\\.\\/dev/ttyUSB9", "/dev/ttyUSB9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string device;
    ASSERT_EQ(ResolveSerialPortName(c.name, &device), ERROR_SUCCESS);
    EXPECT_EQ(device, c.device);
  }
  // A zero or missing number, a non-digit, another prefix, a bare device name and an empty name
  // all give ERROR_FILE_NOT_FOUND.
  for (const char* name : {"COM0", "COM", "COMx", "LPT1", "ttyS0", ""}) {
    SCOPED_TRACE(name);
    std::string device;
    EXPECT_EQ(ResolveSerialPortName(name, &device), ERROR_FILE_NOT_FOUND);
  }
}

TEST_F(PortNamesTest, lists_serialcomm_entries_in_order) {
  Map("/dev/ttyUSB0", "COM3", true);
  Map("/dev/ttyS0", "COM1", false);
  // The entries come back in the order they were written, so COM3 comes before COM1.
  const std::vector<SerialPortEntry> ports = EnumerateSerialPorts();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].name, "COM3");
  EXPECT_EQ(ports[0].device, "/dev/ttyUSB0");
  EXPECT_EQ(ports[1].name, "COM1");
  EXPECT_EQ(ports[1].device, "/dev/ttyS0");
}

TEST_F(PortNamesTest, port_opens_a_pseudo_terminal_registered_as_com_port) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // The pty slave's path is registered as COM7. Opening by that name must reach the slave, and
  // DevicePath reports the slave's path.
  Map(ttyname(slave), "COM7", true);
  SerialPort port;
  ASSERT_EQ(port.Open("\\\\.\\COM7"), ERROR_SUCCESS);
  EXPECT_EQ(port.DevicePath(), ttyname(slave));
  ASSERT_EQ(port.Write("ping", 4).bytes, 4u);
  char got[4];
  ASSERT_EQ(read(master, got, 4), 4);
  EXPECT_EQ(std::string(got, 4), "ping");
  port.Close();
  close(master);
  close(slave);
}

}  // namespace
}  // namespace talvern::platform
