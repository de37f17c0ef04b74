/*
 * Checks the writer for communication device keys against a registry-backed store and an in-memory
 * device tree. ValidateCommDeviceFields decides whether the typed kind, address and port can
 * become a key. WriteCommDeviceKey then creates or updates the key, adds and selects a node for a
 * new device, and records the kind in the WriterFrameState that successive writes share. Failures
 * are reported through the message boxes. DumpPath reads the store back, each line giving a value
 * name, its registry type (1 a string, 4 a DWORD) and its data.
 */
#include "config/store/comm_device_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "config/store/setbench_texts.h"
#include "config/store/tests/recording_boxes.h"
#include "server/config/config_tree.h"
#include "testing/registry_dump.h"

namespace talvern::setbench {
namespace {

using namespace platform;
using talvern::testing::DumpPath;

const std::string kBase = tree::kCommDevicesBasePath;

// Leading zeros are dropped from each part, and a first part of 0 or an empty part becomes 1.
// Anything that is not four numeric parts, such as five parts or a part with a letter, is returned
// unchanged.
TEST(CommDeviceWriter, normalizes_dotted_addresses_only) {
  const std::pair<const char*, const char*> cases[] = {
      {"010.000.005.020", "10.0.5.20"}, {"0.1.2.3", "1.1.2.3"},     {"10..5.20", "10.1.5.20"},
      {"10.0.0.000", "10.0.0.0"},       {"1.2.3.4.5", "1.2.3.4.5"}, {"10.0.0.x1", "10.0.0.x1"},
      {"serlink", "serlink"},           {"192.168.1.20", "192.168.1.20"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeIpAddress(in), out) << in;
}

// Code 0 shows no box. Code 5 shows the system's own text, and 1332 falls back to "Error" followed
// by the number, so three calls give two texts.
TEST(CommDeviceWriter, every_failure_code_shows_a_message) {
  testing::RecordingBoxes boxes;
  ShowSystemError(boxes, 0);
  ShowSystemError(boxes, 5);
  ShowSystemError(boxes, 1332);  // no text of its own
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Access is denied.", "Error 1332"}));
}

// The refusal for an address holding that control character.
std::string AddressControl(const std::string& character) {
  // "{field}" is 7 characters and "{character}" 11, so each replace swaps exactly its placeholder.
  std::string message = text::kControlCharacter;
  message.replace(message.find("{field}"), 7, "URL or TCPIP Address");
  return message.replace(message.find("{character}"), 11, character);
}

// "{port}" is 6 characters long.
std::string PortNotDigits(const std::string& port) {
  std::string message = text::kPortNotDigits;
  return message.replace(message.find("{port}"), 6, port);
}

// Each case passes 1000 as the read interval and 2500 as the response wait, the values the later
// dumps show for those names.
TEST(CommDeviceWriter, refuses_input_that_cannot_become_a_device_key) {
  struct Case {
    const char* kind;
    const char* address;
    const char* port;
    std::string message;  // empty: accepted
  };
  // An address made only of white space, including the single bytes \xA0 and \x85, counts as no
  // address, but such a byte inside a name is kept. A backslash or a 30-character address cannot
  // form a key name. An octet above 255 is refused. For ports, 0 and 60000 are refused while 59999
  // is accepted. A PC CommPort needs no address.
  const Case cases[] = {
      {"Serlink (XNS-2)", "10.0.0.5", "2000", ""},
      {"Serlink (XNS-2)", "host-name", "2000", ""},
      {"Serlink (XNS-2)", "", "2000", text::kNoAddress},
      {"Serlink (XNS-2)", "   ", "2000", text::kNoAddress},
      // White space of any kind alone shows nothing; a control character is named.
      {"Serlink (XNS-2)", "\xA0", "2000", text::kNoAddress},
      {"Serlink (XNS-2)", " \t\xA0\x85\r\n", "2000", text::kNoAddress},
      {"Serlink (XNS-2)", "lab\tserver", "2000", AddressControl("U+0009 (tab)")},
      {"Serlink (XNS-2)", "10.0.0.5\n", "2000", AddressControl("U+000A (line feed)")},
      {"Serlink (XNS-2)", "host\x7F", "2000", AddressControl("U+007F")},
      {"Serlink (XNS-2)", "h\xA0st", "2000", ""},
      // The port takes digits only: a grouped number is no port, not the digits before the group.
      {"Serlink (XNS-2)", "10.0.0.5", "2.003", PortNotDigits("2.003")},
      {"Serlink (XNS-2)", "10.0.0.5", "12.000", PortNotDigits("12.000")},
      {"Serlink (XNS-2)", "10.0.0.5", "2 003", PortNotDigits("2 003")},
      {"Serlink (XNS-2)", "10.0.0.5", "2\xA0" "003", PortNotDigits("2\xA0" "003")},
      {"Serlink (XNS-2)", "10.0.0.5", "+80", PortNotDigits("+80")},
      {"Serlink (XNS-2)", "10.0.0.5", "", text::kBadPort},
      {"Serlink (XNS-2)", "a\\b", "2000", text::kBadKeyName},
      {"Serlink (XNS-2)", "abcdefghijklmnopqrstuvwxyz0123", "2000", text::kBadKeyName},
      {"Serlink (XNS-2)", "10.0.256.5", "2000", text::kBadOctet},
      {"Serlink (XNS-2)", "10.0.0.5", "0", text::kBadPort},
      {"Serlink (XNS-2)", "10.0.0.5", "60000", text::kBadPort},
      {"Serlink (XNS-2)", "10.0.0.5", "59999", ""},
      {"PC CommPort", "", "3", ""},
  };
  for (const auto& c : cases) {
    CommDeviceFields fields{c.kind, c.address, c.port, "", 1000, 2500};
    EXPECT_EQ(ValidateCommDeviceFields(fields), c.message) << c.address << " " << c.port;
  }
}

// Holds the tree, the message boxes and the frame state that successive writes share, so a test
// can write several devices and then inspect what the frame recorded.
struct Writer {
  MemoryDeviceTree tree;
  testing::RecordingBoxes boxes;
  WriterFrameState frame;
  // The index goes to kindIndex and rs232 stands for the RS232 box. The timing values are the same
  // as in the validation cases.
  CommDeviceWriteResult Write(int index, const char* kind, const char* address, const char* port,
                              bool rs232 = false) {
    CommDeviceWrite write;
    write.kindIndex = index;
    write.fields = {kind, address, port, "", 1000, 2500};
    write.rs232Checked = rs232;
    return WriteCommDeviceKey(write, frame, tree, boxes);
  }
};

// A missing base path is created key by key. The unchecked RS232 box gives the "RS485 variable"
// serial setting, and port 3 gives both the key name and the Locator COM3.
TEST(CommDeviceWriter, writes_pc_serial_port_and_creates_base_path) {
  Writer w;
  const auto result = w.Write(0, "PC CommPort", "", "3");
  EXPECT_TRUE(result.written);
  EXPECT_EQ(DumpPath("Software"),
            "Talvern Electronics (OPCEntry)\n"
            "  KyrelOPC (OPCEntry)\n"
            "    CommDevices (OPCEntry)\n"
            "      COM3 (OPCCommDev)\n"
            "        CommDevice 4 [3]\n"
            "        Serial 1 [9600,o,7,1 RS485 variable]\n"
            "        Device 1 [PC CommPort]\n"
            "        Locator 1 [COM3]\n"
            "        ResponseWaitTime 4 [2500]\n"
            "        ReadInterval 4 [1000]\n"
            "        PortNumber 4 [3]\n");
  ASSERT_EQ(w.tree.Children(nullptr).size(), 1u);
  EXPECT_EQ(w.tree.Text(w.tree.Selected()), "COM3");
  EXPECT_EQ(w.tree.Image(w.tree.Selected()), kImageCommDevice);
  EXPECT_TRUE(w.frame.devicesWritten);
  EXPECT_TRUE(w.boxes.shown.empty());
}

// The key is named after the address as typed, with dots turned into underscores, while Locator
// holds the normalized address. The checked box gives "RS232 fixed".
TEST(CommDeviceWriter, writes_device_server_under_its_address) {
  Writer w;
  w.Write(0, "Serlink (XNS-2)", "010.000.005.020", "2000", true);
  EXPECT_EQ(DumpPath(kBase + "010_000_005_020"),
            "CommDevice 4 [4]\n"
            "Serial 1 [9600,o,7,1 RS232 fixed]\n"
            "Device 1 [Serlink (XNS-2)]\n"
            "Locator 1 [10.0.5.20]\n"
            "ResponseWaitTime 4 [2500]\n"
            "ReadInterval 4 [1000]\n"
            "PortNumber 4 [2000]\n");
  EXPECT_EQ(w.frame.lastKindText, "Serlink (XNS-2)");
}

// Though written with kind index 0, these kinds come back with indexes 4 and 3, CommDevice values
// 7 and 6 and their own images. The multipoint meter gets "RS232 fixed" without the RS232 box.
TEST(CommDeviceWriter, library_family_kinds_get_their_own_kind_and_image) {
  Writer w;
  const auto multi = w.Write(0, "KMB Multipoint Bus Meter (RS-485)", "10.0.0.7", "1000");
  EXPECT_EQ(multi.kindIndex, 4);
  EXPECT_EQ(w.tree.Image(multi.node), kImageMultipoint);
  EXPECT_EQ(w.frame.lastKindIndex, 4);
  const std::string dump = DumpPath(kBase + "10_0_0_7");
  EXPECT_NE(dump.find("CommDevice 4 [7]\nSerial 1 [9600,o,7,1 RS232 fixed]\n"), std::string::npos) << dump;

  const auto single = w.Write(0, "KEL Ethernet Link Meter (single point)", "10.0.0.8", "1000");
  EXPECT_EQ(single.kindIndex, 3);
  EXPECT_EQ(w.tree.Image(single.node), kImageSinglePoint);
  EXPECT_NE(DumpPath(kBase + "10_0_0_8").find("CommDevice 4 [6]\n"), std::string::npos);
}

// existing.reset() closes the key before the writer runs. The stored key is left as it was, and
// only the duplicate message is shown.
TEST(CommDeviceWriter, new_device_whose_key_is_stored_gets_neither_node_nor_values) {
  ScopedKey existing;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kBase + "COM4", "OPCCommDev", KEY_ALL_ACCESS, existing.out(),
                           nullptr),
            ERROR_SUCCESS);
  RegSetString(existing.get(), "Serial", "19200,n,8,1 RS232 variable", false);
  existing.reset();
  Writer w;
  const auto result = w.Write(0, "PC CommPort", "", "4");
  EXPECT_FALSE(result.written);
  EXPECT_EQ(result.node, nullptr);
  EXPECT_TRUE(w.tree.Children(nullptr).empty());
  EXPECT_EQ(w.boxes.Texts(), std::vector<std::string>{text::kDuplicate});
  EXPECT_EQ(DumpPath(kBase + "COM4"), "Serial 1 [19200,n,8,1 RS232 variable]\n");
}

// The timing values are changed behind the writer, one of them as text. The next save keeps 750
// and 4000, both as DWORDs, while storing the new port.
TEST(CommDeviceWriter, saving_existing_device_keeps_its_timing) {
  Writer w;
  w.Write(0, "Serlink (XNS-2)", "10.0.0.5", "2000");
  {
    ScopedKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kBase + "10_0_0_5", KEY_ALL_ACCESS, key.out()), ERROR_SUCCESS);
    RegSetDword(key.get(), "ReadInterval", 750);
    RegSetString(key.get(), "ResponseWaitTime", "4000", true);  // numbers may be stored as text
  }
  const auto result = w.Write(1, "Serlink (XNS-2)", "10.0.0.5", "2001");
  EXPECT_TRUE(result.written);
  EXPECT_EQ(result.node, nullptr);  // an existing device has its node already
  const std::string dump = DumpPath(kBase + "10_0_0_5");
  EXPECT_NE(dump.find("ResponseWaitTime 4 [4000]\nReadInterval 4 [750]\nPortNumber 4 [2001]\n"), std::string::npos)
      << dump;
}

// Dots in the searched name match underscores in node names. The match is case-sensitive, and an
// empty name finds nothing.
TEST(CommDeviceWriter, finds_devices_by_name_or_dotted_name) {
  MemoryDeviceTree tree;
  tree.AddNode(nullptr, "COM3", 0);
  const auto tcp = tree.AddNode(nullptr, "10_0_0_5", 0);
  EXPECT_EQ(FindCommDeviceItem(tree, "10.0.0.5"), tcp);
  EXPECT_EQ(FindCommDeviceItem(tree, "10_0_0_5"), tcp);
  EXPECT_EQ(FindCommDeviceItem(tree, "com3"), nullptr);
  EXPECT_EQ(FindCommDeviceItem(tree, ""), nullptr);
}

// Each key returned by the lambda stays open until the end of its full expression, long enough for
// the set call. COM1's count becomes 12 plus 1 for the text value, which makes 13. COM2, with no
// device keys below it, keeps its 9.
TEST(CommDeviceWriter, continuous_count_sums_devices_and_keeps_old_value_without_any) {
  auto create = [](const std::string& path) {
    ScopedKey key;
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kBase + path, "", KEY_ALL_ACCESS, key.out(), nullptr), 0);
    return key;
  };
  RegSetDword(create("COM1\\A01").get(), "ContinuousCount", 12);
  RegSetString(create("COM1\\A02").get(), "ContinuousCount", "5", false);  // not a DWORD: counts 1
  RegSetDword(create("COM2").get(), "ContinuousCount", 9);
  UpdateContinuousCount("COM1", nullptr);
  UpdateContinuousCount("COM2", nullptr);
  EXPECT_NE(DumpPath(kBase + "COM1").find("ContinuousCount 4 [13]"), std::string::npos);
  EXPECT_EQ(DumpPath(kBase + "COM2"), "ContinuousCount 4 [9]\n");
}

}  // namespace
}  // namespace talvern::setbench
