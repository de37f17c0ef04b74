/*
 * Tests the registry wrapper and the advanced property rows against one device key under
 * HKEY_LOCAL_MACHINE. DumpPath lists a key's values as "name type [data]", with type 1 for text
 * (its NUL included) and 4 for a DWORD. Each write case deletes the key and seeds only Serial
 * beforehand, so the dump shows exactly what the write added.
 */
#include "config/store/advanced_properties.h"

#include <gtest/gtest.h>

#include <string>

#include "config/store/periphery_texts.h"
#include "config/store/setbench_texts.h"
#include "config/store/registry_value.h"
#include "server/config/config_tree.h"
#include "testing/registry_dump.h"

namespace talvern::setbench {
namespace {

using namespace platform;
using talvern::testing::DumpPath;

const std::string kDevice = std::string(tree::kCommDevicesBasePath) + "10_0_0_5";

// A misspelled row name throws instead of passing an unrelated row.
const AdvancedRow& Row(const char* name) {
  for (const AdvancedRow& row : kAdvancedRows)
    if (std::string(row.name) == name) return row;
  throw std::logic_error(name);
}

// ASSERT in a void helper returns only from the helper, not from the calling test.
void SetText(const std::string& name, const std::string& text) {
  ScopedKey key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kDevice, "", KEY_ALL_ACCESS, key.out(), nullptr), ERROR_SUCCESS);
  RegSetString(key.get(), name, text, true);
}

TEST(RegistryValue, splits_a_path_into_key_and_value_name) {
  // "Key\\Sub\\" ends in the separator, so its value name is empty.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"\\Key\\Sub\\Name", "Key\\Sub", "Name"},
      {"Key\\Sub\\\\Name", "Key\\Sub", "Name"},
      {"Key\\Sub\\", "Key\\Sub", ""},
      {"Name", "", "Name"},
  };
  for (const auto& [path, key, name] : cases) {
    const RegistryValuePath split = SplitRegistryValuePath(path);
    EXPECT_EQ(split.keyPath, key) << path;
    EXPECT_EQ(split.valueName, name) << path;
  }
}

TEST(RegistryValue, number_wrapper_reads_dwords_numbers_kept_as_text_and_defaults) {
  {
    ScopedKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kDevice, "", KEY_ALL_ACCESS, key.out(), nullptr), ERROR_SUCCESS);
    RegSetDword(key.get(), "Dword", 2500);
    RegSetString(key.get(), "Text", "-1", true);
    RegSetString(key.get(), "Word", "fast", true);
  }
  EXPECT_EQ(CRegistryDword(kDevice + "\\Dword", 7, false, HKEY_LOCAL_MACHINE).get(), 2500u);
  // Not the bytes '-', '1', 0 taken as a number.
  EXPECT_EQ(CRegistryDword(kDevice + "\\Text", 7, false, HKEY_LOCAL_MACHINE).get(), 0xFFFFFFFFu);
  // "fast" has no digits, so the default 7 comes back.
  EXPECT_EQ(CRegistryDword(kDevice + "\\Word", 7, false, HKEY_LOCAL_MACHINE).get(), 7u);
  CRegistryDword missing(kDevice + "\\Missing", 7, false, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(missing.get(), 7u);
  // A missing value stays unloaded, unlike one that reads as text.
  EXPECT_FALSE(missing.loaded());
}

TEST(RegistryValue, assigning_the_value_held_writes_nothing_unless_forced) {
  // Serial makes the key exist for the open below.
  SetText("Serial", "9600,o,7,1");
  {
    ScopedKey key;
    RegOpenKeyEx(HKEY_LOCAL_MACHINE, kDevice, KEY_ALL_ACCESS, key.out());
    RegSetDword(key.get(), "BufSize", 100);
  }
  CRegistryDword plain(kDevice + "\\BufSize", 0, false, HKEY_LOCAL_MACHINE);
  {
    ScopedKey key;  // changed behind the wrapper's back: an unchanged assignment does not notice
    RegOpenKeyEx(HKEY_LOCAL_MACHINE, kDevice, KEY_ALL_ACCESS, key.out());
    RegSetDword(key.get(), "BufSize", 200);
  }
  // plain holds 100 from its constructor, so assigning 100 writes nothing, and the stored 200
  // survives.
  EXPECT_EQ(plain.assign(100), ERROR_SUCCESS);
  EXPECT_EQ(CRegistryDword(kDevice + "\\BufSize", 0, false, HKEY_LOCAL_MACHINE).get(), 200u);
  // Forced: equal to the 200 it read, yet written anyway.
  CRegistryDword forced(kDevice + "\\BufSize", 0, true, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(forced.assign(200), ERROR_SUCCESS);
  RegDeleteTree(HKEY_LOCAL_MACHINE, kDevice);
  // A missing value is written even when it equals the wrapper's starting value.
  EXPECT_EQ(CRegistryDword(kDevice + "\\BufSize", 0, false, HKEY_LOCAL_MACHINE).assign(0), ERROR_SUCCESS);
  // The new wrapper never loaded, so assign(0) wrote although value_ already held 0.
  EXPECT_EQ(DumpPath(kDevice), "BufSize 4 [0]\n");
  CRegistryString text(kDevice + "\\Locator", "0", false, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(text.assign("serlink"), ERROR_SUCCESS);
  // Write, not Read, set loaded here.
  EXPECT_TRUE(text.loaded());
  EXPECT_EQ(DumpPath(kDevice), "BufSize 4 [0]\nLocator 1 [serlink" + std::string(1, '\0') + "]\n");
}

TEST(AdvancedProperties, rows_show_stored_values_or_their_defaults) {
  SetText(tree::kLocator, "10.0.0.5");
  ScopedKey key;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kDevice, KEY_ALL_ACCESS, key.out()), ERROR_SUCCESS);
  // Stored as the DWORD 0xFFFFFFFB, it is shown signed as "-5"; the rows never stored show their
  // default "0".
  RegSetDword(key.get(), tree::kReadInterval, static_cast<DWORD>(-5));
  EXPECT_EQ(ShowAdvancedRow(kDevice, Row(tree::kLocator)), "10.0.0.5");
  EXPECT_EQ(ShowAdvancedRow(kDevice, Row(tree::kReadInterval)), "-5");
  EXPECT_EQ(ShowAdvancedRow(kDevice, Row(tree::kForceProtocolIndex)), "0");
  EXPECT_EQ(ShowAdvancedRow(kDevice, Row(tree::kBufSize)), "0");
}

TEST(AdvancedProperties, writing_checks_each_row_type_and_its_range) {
  // The expected message for a tab in Locator, built from the same placeholders.
  std::string locatorTab = text::kControlCharacter;
  locatorTab.replace(locatorTab.find("{field}"), 7, tree::kLocator);
  locatorTab.replace(locatorTab.find("{character}"), 11, "U+0009 (tab)");
  struct Case {
    const char* row;
    const char* typed;
    const char* message;  // empty: written
    const char* stored;   // the data stored, nullptr when nothing may be written
  };
  // The bounds: 300000 passes and 300001 fails for the read interval, and -1 passes but -2 fails
  // for the protocol index. Blank, no-break-space or lone-tab locators are no value, while a tab
  // inside a name gets the control-character message.
  const Case cases[] = {
      {tree::kReadInterval, "300001", text::kAdvancedTolerance, nullptr},
      {tree::kReadInterval, "300000", "", "300000"},
      {tree::kReadInterval, " 0 ", "", "0"},
      {tree::kCommStd, "7", text::kAdvancedTolerance, nullptr},
      {tree::kForceProtocolIndex, "-1", "", "-1"},
      {tree::kForceProtocolIndex, "-2", text::kAdvancedTolerance, nullptr},
      {tree::kDeferCount, "2", "", "2"},
      {tree::kLocator, "any host name", "", "any host name"},
      {tree::kLocator, "   ", text::kEnteredIncorrectly, nullptr},
      {tree::kLocator, "\xA0\xA0", text::kEnteredIncorrectly, nullptr},
      {tree::kLocator, "\t", text::kEnteredIncorrectly, nullptr},
      {tree::kLocator, "lab\tserver", locatorTab.c_str(), nullptr},
      {tree::kPortNumber, "2.003", text::kEnteredIncorrectly, nullptr},
      {tree::kBufSize, "", text::kEnteredIncorrectly, nullptr},
  };
  for (const Case& c : cases) {
    RegDeleteTree(HKEY_LOCAL_MACHINE, kDevice);
    SetText("Serial", "9600,o,7,1");
    EXPECT_EQ(WriteAdvancedRow(kDevice, Row(c.row), c.typed), c.message) << c.row << " " << c.typed;
    std::string expected = "Serial 1 [9600,o,7,1" + std::string(1, '\0') + "]\n";
    if (c.stored) {
      // The dump's type and terminator follow the row's type.
      const bool text = Row(c.row).type == REG_SZ;
      expected += std::string(c.row) + (text ? " 1 [" : " 4 [") + c.stored + (text ? std::string(1, '\0') : "") + "]\n";
    }
    EXPECT_EQ(DumpPath(kDevice), expected) << c.row << " " << c.typed;
  }
}

TEST(AdvancedProperties, a_refused_store_is_reported_not_passed_for_saved) {
  SetText(tree::kLocator, "10.0.0.5");
  const char* hive = std::getenv("TALVERN_MACHINE_HIVE");
  // With the hive file read-only, the store refuses the write; the store's own error text must
  // reach the user, and the old locator must remain.
  ASSERT_EQ(::chmod(hive, 0444), 0);
  const std::string message = WriteAdvancedRow(kDevice, Row(tree::kLocator), "serlink");
  ::chmod(hive, 0644);
  EXPECT_EQ(message, "Access is denied.");
  EXPECT_EQ(ShowAdvancedRow(kDevice, Row(tree::kLocator)), "10.0.0.5");
}

}  // namespace
}  // namespace talvern::setbench
