/*
 * Checks custom item definitions and the edits that store items and delete devices.
 * BuildCustomItemDefinition assembles a definition string from CustomItemFields and the equation
 * table from EquationAt; when it cannot, it lists missing entries or gives a refusal instead.
 * Helpers parse argument descriptions, clamp typed arguments, carry arguments between equations
 * and derive the access boxes. The ItemEdits fixture then writes through WriteCustomItem,
 * UpdateTagValue, RemoveTagValues and DeleteDevice against a registry hive and a MemoryDeviceTree
 * kept side by side, checking both after each step.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <string>
#include <tuple>

#include "config/store/custom_item_definition.h"
#include "config/store/custom_item_writer.h"
#include "config/store/meas_device_writer.h"
#include "config/store/setbench_texts.h"
#include "config/store/tests/recording_boxes.h"
#include "server/config/config_tree.h"
#include "testing/registry_dump.h"

namespace talvern::setbench {
namespace {

using namespace platform;
using talvern::testing::DumpPath;

const std::string kBase = tree::kCommDevicesBasePath;

// The response type is the equation's smallest allowed one and the device type is always 22, so
// the expected definitions carry "~50~22" or "~61~22", followed by the read-once flag and the
// access letters.
CustomItemFields Fields(int equation, const std::string& request, bool readable, bool writable) {
  CustomItemFields fields;
  fields.equation = equation;
  fields.itemName = "Item";
  fields.request = request;
  fields.responseType = std::to_string(EquationAt(equation).responseMin);
  fields.deviceType = "22";
  fields.readable = readable;
  fields.writable = writable;
  return fields;
}

// The request comes first. Then come "&1" with the equation letter and the read arguments, and
// "&2" with the letter and the write arguments, each list joined by commas. A request of one blank
// is stored as "." and blanks around a request are trimmed. readOnce gives the 1, and onCall adds
// M to the access letters.
TEST(CustomItemDefinition, builds_each_equation_form) {
  CustomItemFields eqA = Fields(1, "*X01", true, false);
  eqA.readArguments = {"2", "5"};
  CustomItemFields eq1 = Fields(0, " ", true, true);
  eq1.readOnce = true;
  CustomItemFields eqB = Fields(2, "*R01", true, true);
  eqB.onCall = true;
  eqB.readArguments = {"1", "4"};
  eqB.writeArguments = {"*W", "4", "\\r"};
  CustomItemFields eqC = Fields(3, "  *X02 ", true, false);
  eqC.readOnce = true;
  eqC.readArguments = {"0", "5", "16"};
  eqC.writeArguments = {"ignored", "", ""};  // not writable: write arguments are neither checked nor stored

  const std::pair<CustomItemFields, const char*> cases[] = {
      {eqA, "*X01&1A2,5~61~22~0~R"},
      {eq1, ".~50~22~1~RW"},
      {eqB, "*R01&1B1,4&2B*W,4,\\r~61~22~0~RWM"},
      {eqC, "*X02&1C0,5,16~61~22~1~R"},
  };
  for (const auto& [fields, expected] : cases) {
    const CustomItemBuild build = BuildCustomItemDefinition(fields);
    EXPECT_EQ(build.missing, "");
    EXPECT_EQ(build.refusal, "");
    EXPECT_EQ(build.definition, expected);
  }
}

// Each missing entry is framed by blanks and appended in order. eqB is writable and has no
// arguments, so it lists its two read and three write argument entries.
TEST(CustomItemDefinition, lists_missing_entries_and_refuses_what_the_item_cannot_carry) {
  CustomItemFields eqB = Fields(2, "*R01", true, true);
  EXPECT_EQ(BuildCustomItemDefinition(eqB).missing,
            " Write Arg 1  Write Arg 2  Write Arg 1  Write Arg 2  Write Arg 3 ");

  // No name, a duplicate name, neither access box and no request each add an entry.
  CustomItemFields empty = Fields(0, "", false, false);
  empty.itemName.clear();
  empty.duplicateName = true;
  EXPECT_EQ(BuildCustomItemDefinition(empty).missing,
            " OPC Item Name  Duplicate OPC Item Name  Read or Write Access  Read Request String ");

  // Every refusal must leave the definition empty.
  auto refusal = [](CustomItemFields fields) {
    const CustomItemBuild build = BuildCustomItemDefinition(fields);
    EXPECT_EQ(build.definition, "");
    return build.refusal;
  };
  // "~" and "&" separate the definition's fields and argument lists, so a request holding either
  // is refused.
  for (const char* request : {"*X~01", "*X&01"}) {
    CustomItemFields fields = Fields(0, request, true, false);
    EXPECT_EQ(refusal(fields), text::kRequestSeparators) << request;
  }
  // A write argument may not hold a comma either, since commas separate the arguments.
  for (const char* argument : {"1,2", "1&2", "1~2"}) {
    CustomItemFields fields = Fields(2, "*R01", false, true);
    fields.writeArguments = {argument, "4", "x"};
    EXPECT_EQ(refusal(fields), text::kArgumentSeparators) << argument;
  }
  // Every stored argument as its edit would have taken it when left; a text of blanks alone is no
  // name and no request, one blank is the request ".".
  const struct {
    const char* what;
    std::array<std::string, kArgumentsPerSide> readArguments;
    std::string name;
    std::string request;
    const char* missing;
  } unusable[] = {
      {"Base not a number", {"4", "5", "Q"}, "Two", "*B", " Write Arg 3 "},
      {"Base below its range", {"4", "5", "8"}, "Two", "*B", " Write Arg 3 "},
      {"Leng above its range", {"4", "16", "10"}, "Two", "*B", " Write Arg 2 "},
      {"Pos with trailing letters", {"4x", "5", "10"}, "Two", "*B", " Write Arg 1 "},
      {"name of blanks", {"4", "5", "10"}, "   ", "*B", " OPC Item Name "},
      {"request of blanks", {"4", "5", "10"}, "Two", "   ", " Read Request String "},
      {"name of no-break spaces", {"4", "5", "10"}, "\xA0\xA0", "*B", " OPC Item Name "},
      {"name of white space", {"4", "5", "10"}, " \t\x85\xA0\r\n", "*B", " OPC Item Name "},
      {"request of no-break spaces", {"4", "5", "10"}, "Two", "\xA0", " Read Request String "},
      {"request of white space", {"4", "5", "10"}, "Two", "\t\n", " Read Request String "},
      {"Pos with a decimal point", {"1.5", "5", "10"}, "Two", "*B", " Write Arg 1 "},
      {"one blank is a request", {"4", "5", "16"}, "Two", " ", ""},
  };
  // Equation 3 takes three read arguments. A value that is not a whole number inside its range
  // counts as missing rather than being clamped, and the definition is empty exactly when
  // something is missing.
  for (const auto& u : unusable) {
    CustomItemFields fields = Fields(3, u.request, true, false);
    fields.itemName = u.name;
    fields.readArguments = u.readArguments;
    const CustomItemBuild build = BuildCustomItemDefinition(fields);
    EXPECT_EQ(build.missing, u.missing) << u.what;
    EXPECT_EQ(build.definition.empty(), *u.missing != '\0') << u.what;
  }

  // A control character in the name is named, also one that is white space beside other text.
  const std::pair<const char*, const char*> controls[] = {
      {"_tag\tb", "U+0009 (tab)"}, {"a\nb", "U+000A (line feed)"}, {"a\rb", "U+000D (carriage return)"},
      {"a\x1B", "U+001B"},         {"a\x9F", "U+009F"},
  };
  // Control characters are named by code point, and only tab, line feed and carriage return get a
  // name here. \x9F is refused just as \x1B is.
  for (const auto& [name, character] : controls) {
    CustomItemFields fields = Fields(0, " ", true, false);
    fields.itemName = name;
    std::string message = text::kControlCharacter;
    message.replace(message.find("{field}"), 7, "OPC Item Name");
    message.replace(message.find("{character}"), 11, character);
    EXPECT_EQ(refusal(fields), message) << character;
  }

  // 59 characters are loaded by the server, 60 are skipped.
  CustomItemFields longest = Fields(0, std::string(59 - 11, 'x'), true, true);
  EXPECT_EQ(BuildCustomItemDefinition(longest).definition.size(), 59u);
  longest.request += 'x';
  EXPECT_EQ(refusal(longest), text::kDefinitionTooLong);
}

// Equation B's first write argument is described as "PreStr(0-12)", which gives a text length from
// 0 to 12; its second argument is a number.
TEST(CustomItemDefinition, argument_descriptions_clamps_and_access_letters) {
  const auto writeB = ParseArgumentList(EquationAt(2).writeArguments);
  ASSERT_EQ(writeB.size(), 3u);
  EXPECT_EQ(writeB[0].label, "PreStr(0-12)");
  EXPECT_EQ(std::tie(writeB[0].minimum, writeB[0].maximum), std::make_tuple(0L, 12L));
  EXPECT_EQ(writeB[0].kind, ArgumentKind::TextLength);
  EXPECT_EQ(writeB[1].kind, ArgumentKind::Number);
  EXPECT_TRUE(ParseArgumentList(EquationAt(0).readArguments).empty());

  // As these cases show, a colon with one number fixes both bounds to that number as a Number. A
  // bare parenthesis gives a text length of exactly 50. Text without a readable form falls back to
  // 0 to 100 with no kind.
  const std::tuple<const char*, long, long, ArgumentKind> descriptions[] = {
      {"X:7", 7, 7, ArgumentKind::Number},
      {"X(", 50, 50, ArgumentKind::TextLength},
      {"Plain", 0, 100, ArgumentKind::None},
      {":3-4", 0, 100, ArgumentKind::None},
  };
  for (const auto& [text, low, high, kind] : descriptions) {
    const ArgumentDescriptor d = ParseArgumentDescription(text);
    EXPECT_EQ(std::tie(d.minimum, d.maximum, d.kind), std::tie(low, high, kind)) << text;
  }

  // Equation C's read arguments clamp into their ranges: 25 goes down to 15, 10 down to 9, and 8
  // up to 10.
  const auto readC = ParseArgumentList(EquationAt(3).readArguments);
  EXPECT_EQ(ClampArgument(readC[1], "25"), "15");
  EXPECT_EQ(ClampArgument(readC[0], "10"), "9");
  EXPECT_EQ(ClampArgument(readC[2], "8"), "10");
  EXPECT_EQ(ClampArgument(writeB[0], "25"), "25");  // text arguments stay as typed
  // What is no whole number stays as typed, for Apply to refuse; it was read as its leading digits.
  EXPECT_EQ(ClampArgument(readC[0], " 7 "), "7");
  for (const char* typed : {"1.5", "1,5", "1.000", "1 000", "x"}) EXPECT_EQ(ClampArgument(readC[1], typed), typed);

  // An argument keeps its text when the equation changes only where the new one has it too.
  EXPECT_EQ(CarriedArgumentSlots(EquationAt(2).writeArguments, EquationAt(3).writeArguments),
            (std::array<int, kArgumentsPerSide>{0, 1, -1, 2, -1}));  // B to C: Base is new, PostStr moves on
  EXPECT_EQ(CarriedArgumentSlots(EquationAt(1).readArguments, EquationAt(3).readArguments),
            (std::array<int, kArgumentsPerSide>{0, 1, -1, -1, -1}));
  EXPECT_EQ(CarriedArgumentSlots(EquationAt(3).readArguments, EquationAt(0).readArguments),
            (std::array<int, kArgumentsPerSide>{-1, -1, -1, -1, -1}));

  // Each letter sets one of four boxes. In these strings an upper-case letter is checked and
  // locked, an underscore is unchecked and locked, and a lower-case letter leaves its box enabled.
  const auto eq1 = AccessBoxes(EquationAt(0).access);  // "rWms"
  EXPECT_TRUE(eq1[0].checked && eq1[0].enabled);
  EXPECT_TRUE(eq1[1].checked && !eq1[1].enabled);
  EXPECT_TRUE(!eq1[2].checked && eq1[2].enabled);
  EXPECT_TRUE(eq1[3].checked && eq1[3].enabled);
  const auto eqA = AccessBoxes(EquationAt(1).access);  // "R__t"
  EXPECT_TRUE(eqA[0].checked && !eqA[0].enabled);
  EXPECT_TRUE(!eqA[1].checked && !eqA[1].enabled);
  EXPECT_TRUE(!eqA[2].checked && !eqA[2].enabled);
  EXPECT_TRUE(!eqA[3].checked && eqA[3].enabled);
}

// Every test starts with a COM1 key holding a Serial value and a matching root node, so store and
// tree agree before the edits.
class ItemEdits : public ::testing::Test {
 protected:
  void SetUp() override { comm = AddCommDevice("COM1"); }
  // Creates the key and the root node together and returns the node.
  DeviceTree::Node AddCommDevice(const std::string& name) {
    ScopedKey key;
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kBase + name, "OPCCommDev", KEY_ALL_ACCESS, key.out(), nullptr),
              ERROR_SUCCESS);
    RegSetString(key.get(), "Serial", "9600,o,7,1 RS485 variable", false);
    return tree.AddNode(nullptr, name, kImageCommDevice);
  }
  // Creates a measurement device key with the OPCDevices class and no values.
  void AddDeviceKey(const std::string& path) {
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kBase + path, "OPCDevices", KEY_ALL_ACCESS, key.out(), nullptr),
              ERROR_SUCCESS);
  }
  // The key is created when it is missing, so one call can build a whole path below kBase.
  void SetValue(const std::string& path, const std::string& name, const std::string& data) {
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kBase + path, "OPCDevices", KEY_ALL_ACCESS, key.out(), nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(key.get(), name, data, false), ERROR_SUCCESS);
  }
  // Prints each node's text on its own line, depth first, indented two blanks per level.
  std::string Outline(DeviceTree::Node node = nullptr, const std::string& indent = "") const {
    std::string out;
    for (auto child : tree.Children(node)) out += indent + tree.Text(child) + "\n" + Outline(child, indent + "  ");
    return out;
  }
  // The hive refuses every write while its file is read-only.
  struct ReadOnlyHive {
    // The file is named by the TALVERN_MACHINE_HIVE environment variable. The destructor restores
    // 0644 so later writes in the same test succeed.
    ReadOnlyHive() { chmod(std::getenv("TALVERN_MACHINE_HIVE"), 0444); }
    ~ReadOnlyHive() { chmod(std::getenv("TALVERN_MACHINE_HIVE"), 0644); }
  };

  MemoryDeviceTree tree;
  testing::RecordingBoxes boxes;
  DeviceTree::Node comm = nullptr;
};

// Each definition is stored as given under its name with "_tag" in front. An empty name and
// definition store "_tagDummy" with "dummy" and add a Dummy node. Writing Text again replaces its
// value in place. The device node ends up selected.
TEST_F(ItemEdits, custom_items_are_stored_exactly_and_get_their_nodes) {
  AddDeviceKey("COM1\\User01");
  EXPECT_EQ(WriteCustomItem(tree, boxes, "COM1", "User01", "Text", ".~50~22~1~RW"), 0);
  EXPECT_EQ(WriteCustomItem(tree, boxes, "COM1", "User01", "Level", "*X01&1A2,5~61~22~0~R"), 0);
  EXPECT_EQ(WriteCustomItem(tree, boxes, "COM1", "User01", "Hex", "*R01&1B1,4&2B*W,4,\\r~61~22~0~RWM"), 0);
  EXPECT_EQ(WriteCustomItem(tree, boxes, "COM1", "User01", "Dec", "*X02&1C0,5,16~61~22~1~R"), 0);
  EXPECT_EQ(WriteCustomItem(tree, boxes, "COM1", "User01", "", ""), 0);
  EXPECT_EQ(WriteCustomItem(tree, boxes, "COM1", "User01", "Text", ".~51~22~1~RW"), 0);  // overwritten
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(DumpPath(kBase + "COM1"),
            "Serial 1 [9600,o,7,1 RS485 variable]\n"
            "ContinuousCount 4 [1]\n"
            "User01 (OPCDevices)\n"
            "  _tagText 1 [.~51~22~1~RW]\n"
            "  _tagLevel 1 [*X01&1A2,5~61~22~0~R]\n"
            "  _tagHex 1 [*R01&1B1,4&2B*W,4,\\r~61~22~0~RWM]\n"
            "  _tagDec 1 [*X02&1C0,5,16~61~22~1~R]\n"
            "  _tagDummy 1 [dummy]\n");
  EXPECT_EQ(Outline(), "COM1\n  User01\n    Text\n    Level\n    Hex\n    Dec\n    Dummy\n");
  EXPECT_EQ(tree.Text(tree.Selected()), "User01");
}

// The item is looked up below the named comm device and device. Names match without regard to case
// but otherwise exactly, so "Readings" is free.
TEST_F(ItemEdits, item_names_are_taken_as_the_store_compares_them) {
  const auto device = tree.AddNode(comm, "KPMD10", kImageMeasDevice);
  tree.AddNode(device, "Reading", kImageItem);
  const std::tuple<const char*, const char*, const char*, bool> cases[] = {
      {"COM1", "KPMD10", "Reading", true},   {"COM1", "KPMD10", "reading", true},
      {"COM1", "KPMD10", "READING", true},   {"COM1", "KPMD10", "Readings", false},
      {"COM1", "KPMD10", "Peak", false},     {"COM1", "KPMD11", "Reading", false},
      {"COM2", "KPMD10", "Reading", false},
  };
  for (const auto& [commName, deviceName, itemName, taken] : cases)
    EXPECT_EQ(IsCustomItemNameTaken(tree, commName, deviceName, itemName), taken) << deviceName << " " << itemName;

  // Stored under another case all the same, the value keeps one node.
  SetValue("COM1\\KPMD10", "_tagReading", "*0AX01\\r~10~0");
  // The write under the lower-case name returns 0, and the tree still holds a single Reading node.
  EXPECT_EQ(WriteCustomItem(tree, boxes, "COM1", "KPMD10", "reading", ".~50~22~1~RW"), 0);
  EXPECT_EQ(Outline(), "COM1\n  KPMD10\n    Reading\n");
}

// A missing comm device returns -1 and shows its message. A failing write returns non-zero and
// shows the system's text. In both cases neither a key nor a node is added.
TEST_F(ItemEdits, custom_item_failures_leave_no_key_and_no_node) {
  EXPECT_EQ(WriteCustomItem(tree, boxes, "COM9", "User01", "Text", ".~50~22~1~RW"), -1);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kCustomNoCommDevice});
  EXPECT_EQ(DumpPath(kBase + "COM9"), "<missing>");

  boxes.shown.clear();
  {
    ReadOnlyHive readOnly;
    EXPECT_NE(WriteCustomItem(tree, boxes, "COM1", "User01", "Text", ".~50~22~1~RW"), 0);
  }
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{SystemErrorText(ERROR_ACCESS_DENIED)});
  EXPECT_EQ(DumpPath(kBase + "COM1\\User01"), "<missing>");
  EXPECT_EQ(Outline(), "COM1\n");
}

// A device deleted meanwhile, here or in another window, is not written back holding only the item.
TEST_F(ItemEdits, custom_item_for_a_device_that_is_not_stored_is_refused_naming_it) {
  const auto device = tree.AddNode(comm, "User01", kImageMeasDevice);
  AddCommDevice("COM2");
  tree.AddNode(tree.FindRoot("COM2"), "User02", kImageMeasDevice);
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, kBase + "COM2"), ERROR_SUCCESS);
  const std::string before = DumpPath(tree::kCommDevicesKey);
  const std::pair<const char*, const char*> gone[] = {{"COM1", "User01"}, {"COM2", "User02"}};
  for (const auto& [commName, deviceName] : gone) {
    boxes.shown.clear();
    EXPECT_EQ(WriteCustomItem(tree, boxes, commName, deviceName, "Short", ".~50~22~1~RW"), -1);
    const std::string named = std::string(commName) + "\\" + deviceName;
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_NE(boxes.Texts()[0].find("measurement device " + named + " is no longer stored"), std::string::npos)
        << boxes.Texts()[0];
  }
  // The store must match the dump taken before the writes, so no key was created for either
  // device.
  EXPECT_EQ(DumpPath(tree::kCommDevicesKey), before);
  EXPECT_TRUE(tree.Children(device).empty());
}

// Full has an alarm field after its fifth separator, while Short has only three fields.
// UpdateTagValue works on the selected item: it replaces Full's tail and appends to Short.
TEST_F(ItemEdits, alarm_tail_replaces_the_fields_from_the_fifth_separator) {
  SetValue("COM1\\Dev01", "_tagFull", "*01X01\\r~55~22~1~WM~L100");
  SetValue("COM1\\Dev01", "_tagShort", "*01X01\\r~55~22");
  const auto device = tree.AddNode(comm, "Dev01", kImageMeasDevice);
  const auto full = tree.AddNode(device, "Full", kImageItem);
  const auto shortItem = tree.AddNode(device, "Short", kImageItem);

  tree.Select(full);
  EXPECT_EQ(UpdateTagValue(tree, boxes, "~H500T300"), TagUpdate::Written);
  tree.Select(shortItem);
  EXPECT_EQ(UpdateTagValue(tree, boxes, "~~~L5"), TagUpdate::Written);
  EXPECT_EQ(DumpPath(kBase + "COM1\\Dev01"),
            "_tagFull 1 [*01X01\\r~55~22~1~WM~H500T300]\n"
            "_tagShort 1 [*01X01\\r~55~22~~~L5]\n");

  // Cleared alarms drop the field; a field the server would skip is refused with a message.
  tree.Select(full);
  EXPECT_EQ(UpdateTagValue(tree, boxes, ""), TagUpdate::Written);
  // A full-length alarm field would push the definition past what the server loads, so
  // kDefinitionTooLong is shown and the value stays as the empty update left it.
  EXPECT_EQ(UpdateTagValue(tree, boxes, "~L2000000000S500H2000000000T500B2000000000"), TagUpdate::Refused);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kDefinitionTooLong});
  EXPECT_EQ(DumpPath(kBase + "COM1\\Dev01"),
            "_tagFull 1 [*01X01\\r~55~22~1~WM]\n"
            "_tagShort 1 [*01X01\\r~55~22~~~L5]\n");
}

// Only names starting with "_tag" in exactly that case are removed, so "_TAGX" and "Comm" stay.
TEST_F(ItemEdits, remove_tag_values_takes_exactly_the_item_definitions) {
  SetValue("COM1\\Dev01", "_tagA", "x");
  SetValue("COM1\\Dev01", "Comm", "9600,o,7,1");
  SetValue("COM1\\Dev01", "_tagB", "y");
  SetValue("COM1\\Dev01", "_TAGX", "z");
  ScopedKey key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kBase + "COM1\\Dev01", KEY_ALL_ACCESS, key.out()), ERROR_SUCCESS);
  RemoveTagValues(key.get());
  EXPECT_EQ(DumpPath(kBase + "COM1\\Dev01"), "Comm 1 [9600,o,7,1]\n_TAGX 1 [z]\n");
}

// The outcome's level follows the selected node: 1 for a comm device, 2 for a measurement device,
// 3 for an item. A comm device with devices under it is refused. A failed delete keeps the tree as
// it was. A device goes with its whole subtree, Stray\Deeper included, and COM1's ContinuousCount
// is recounted from the devices left, here Dev02's 4.
TEST_F(ItemEdits, delete_removes_whole_subtrees_in_order_and_keeps_what_failed) {
  SetValue("COM1\\Dev01", "_tagA", "x");
  SetValue("COM1\\Dev01\\Stray\\Deeper", "Left", "over");
  SetValue("COM1\\Dev02", "_tagB", "y");
  {
    ScopedKey device;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kBase + "COM1\\Dev02", KEY_ALL_ACCESS, device.out()), ERROR_SUCCESS);
    RegSetDword(device.get(), "ContinuousCount", 4);
  }
  const auto dev1 = tree.AddNode(comm, "Dev01", kImageMeasDevice);
  const auto dev2 = tree.AddNode(comm, "Dev02", kImageMeasDevice);
  const auto item = tree.AddNode(dev2, "B", kImageItem);

  tree.Select(comm);
  DeleteOutcome outcome = DeleteDevice(tree, boxes);
  EXPECT_EQ(std::tie(outcome.level, outcome.deleted), std::make_tuple(1, false));
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text::kDevicesFirst});

  boxes.shown.clear();
  tree.Select(dev1);
  {
    ReadOnlyHive readOnly;
    EXPECT_FALSE(DeleteDevice(tree, boxes).deleted);
  }
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{SystemErrorText(ERROR_ACCESS_DENIED)});
  EXPECT_EQ(Outline(), "COM1\n  Dev01\n  Dev02\n    B\n");

  boxes.shown.clear();
  tree.Select(dev1);
  outcome = DeleteDevice(tree, boxes);
  EXPECT_EQ(std::tie(outcome.level, outcome.deleted), std::make_tuple(2, true));
  tree.Select(item);
  outcome = DeleteDevice(tree, boxes);
  EXPECT_EQ(std::tie(outcome.level, outcome.deleted), std::make_tuple(3, true));
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(DumpPath(kBase + "COM1"),
            "Serial 1 [9600,o,7,1 RS485 variable]\n"
            "ContinuousCount 4 [4]\n"
            "Dev02 (OPCDevices)\n"
            "  ContinuousCount 4 [4]\n");

  // With Dev02 gone, COM1 can be deleted too, leaving the base key empty and the tree bare.
  tree.Select(dev2);
  EXPECT_TRUE(DeleteDevice(tree, boxes).deleted);
  tree.Select(comm);
  EXPECT_TRUE(DeleteDevice(tree, boxes).deleted);
  EXPECT_EQ(DumpPath(kBase), "");
  EXPECT_EQ(Outline(), "");
}

// Gone03 has a node but no key, yet deleting it succeeds without a message. COM1 is then recounted
// from Dev02, which has no ContinuousCount value and gives 1, replacing the old 9.
TEST_F(ItemEdits, deleting_a_device_whose_key_is_gone_still_recounts_its_comm_device) {
  SetValue("COM1\\Dev02", "_tagB", "y");
  {
    ScopedKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kBase + "COM1", KEY_ALL_ACCESS, key.out()), ERROR_SUCCESS);
    RegSetDword(key.get(), "ContinuousCount", 9);  // still counting the device whose key is gone
  }
  tree.AddNode(comm, "Dev02", kImageMeasDevice);
  tree.Select(tree.AddNode(comm, "Gone03", kImageMeasDevice));
  EXPECT_TRUE(DeleteDevice(tree, boxes).deleted);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_NE(DumpPath(kBase + "COM1").find("ContinuousCount 4 [1]\n"), std::string::npos) << DumpPath(kBase + "COM1");
  EXPECT_EQ(Outline(), "COM1\n  Dev02\n");
}

}  // namespace
}  // namespace talvern::setbench
