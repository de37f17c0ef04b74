/*
 * Tests turning registry trees into registry-editor text and back: ExportRegText and ExportRegFile
 * write the tree below a root-prefixed path, and ImportRegText applies a whole file, or names a
 * bad line and changes nothing. Most tests build keys through the registry calls and record a Dump
 * or TreeOf of them. They then export, delete the tree with RegDeleteTree, import the text again
 * and compare. Dump compares names and raw bytes exactly, so any change in type, terminator or
 * encoding shows up. Set and Create only record a failure, so a test continues past a failed
 * registry call.
 */
#include "tools/regtool/reg_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

#include "platform/com/text_encoding.h"
#include "testing/registry_dump.h"

namespace talvern::regfile {
namespace {

using namespace talvern::platform;

// Everything below a key with names quoted and the bytes of every value as stored.
std::string Dump(HKEY key) { return talvern::testing::DumpKey(key, talvern::testing::DumpStyle::kExact); }

// Stores `data` byte for byte, so the caller decides whether a terminating zero is present; the
// ASSERT returns only from Set, not from the calling test.
void Set(HKEY key, const char* name, DWORD type, const std::string& data) {
  ASSERT_EQ(RegSetValueEx(key, name, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
}

// On failure the EXPECT records it and the returned handle stays nullptr.
HKEY Create(std::string_view path, std::string_view keyClass = "") {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, keyClass, KEY_ALL_ACCESS, &key, nullptr), ERROR_SUCCESS);
  return key;
}

TEST(RegFile, export_and_import_keep_every_value_type_and_key_class) {
  ScopedKey top(Create("Software\\Talvern Electronics", "OPCKEY"));
  {
    // The inner keys live only in this block, so their handles are closed before the tree is
    // dumped and exported.
    ScopedKey com(Create("Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\COM1", "OPCCommDev"));
    // 23 bytes: 22 characters and the terminating zero, the usual REG_SZ form that exports as
    // quoted text.
    Set(com.get(), "Serial", REG_SZ, std::string("9600,o,7,1 RS232 fixed\0", 23));
    Set(com.get(), "Locator", REG_SZ, "COM1");  // no terminator
    Set(com.get(), "Empty", REG_SZ, "");
    // Quotes and backslashes in both name and data; the export must escape each with a backslash.
    Set(com.get(), "Quote \"and\" \\slash", REG_SZ, std::string("C:\\TAOPC.txt \"x\"\0", 17));
    Set(com.get(), "Lines", REG_SZ, std::string("a\r\nb\0", 5));
    Set(com.get(), "", REG_SZ, std::string("default\0", 8));
    Set(com.get(), "PortNumber", REG_DWORD, std::string("\xe8\x03\0\0", 4));
    // Only two bytes under REG_DWORD; only the round trip through Dump checks how this is written.
    Set(com.get(), "Odd dword", REG_DWORD, "\x01\x02");
    Set(com.get(), "Blob", REG_BINARY, std::string(100, '\xa5'));  // wraps over several lines
    // Two strings, each with its zero, and the closing zero: 9 bytes.
    Set(com.get(), "Multi", REG_MULTI_SZ, std::string("one\0two\0\0", 9));
    Set(com.get(), "Expand", REG_EXPAND_SZ, std::string("%HOME%\\x\0", 9));
    Set(com.get(), "None", REG_NONE, "");
    ScopedKey dev(Create("Software\\Talvern Electronics\\KyrelOPC\\CommDevices\\COM1\\Kyr01", "OPCDevices"));
    // The data holds a literal backslash and has no terminator.
    Set(dev.get(), "_tagTemp", REG_SZ, "*01RV\\r~55~22");
  }
  // Taken after the inner handles are closed, so it shows the whole stored tree.
  const std::string before = Dump(top.get());

  std::string text, error;
  // The path uses the short root name and lower case; the checks below expect the full root name
  // and the stored casing in the section header.
  ASSERT_TRUE(ExportRegText("HKLM\\software\\talvern electronics", text, error)) << error;
  // The key class rides on a ';class=' line right after the header; other lines starting with ';'
  // are comments, as the editor-forms test shows.
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Talvern Electronics]\n;class=OPCKEY\n"), std::string::npos);
  EXPECT_NE(text.find("\"Quote \\\"and\\\" \\\\slash\"=\"C:\\\\TAOPC.txt \\\"x\\\"\"\n"), std::string::npos);
  // Without its terminating zero the text cannot be written quoted, because quoted text imports
  // with a zero added, so it goes out as hex(1) bytes.
  EXPECT_NE(text.find("\"Locator\"=hex(1):43,4f,4d,31\n"), std::string::npos);
  EXPECT_NE(text.find("\"PortNumber\"=dword:000003e8\n"), std::string::npos);
  // The unnamed value is written as @.
  EXPECT_NE(text.find("@=\"default\"\n"), std::string::npos);

  // Deleting all of Software first means every key, class and value in the later dump must come
  // from the import.
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software"), ERROR_SUCCESS);
  ASSERT_TRUE(ImportRegText(text, error)) << error;
  ScopedKey again;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Talvern Electronics", KEY_READ, again.out()), ERROR_SUCCESS);
  EXPECT_EQ(Dump(again.get()), before);
}

TEST(RegFile, imports_the_editor_forms) {
  // Old gets a child so that the deleting section must remove a key that has subkeys.
  ScopedKey old(Create("Software\\Old\\Deep"));
  ScopedKey kept(Create("Software\\Kept"));
  // Gone exists beforehand so the '=-' line has something to delete.
  Set(kept.get(), "Gone", REG_SZ, std::string("x\0", 2));
  // A file as the editor writes it. It has a UTF-8 byte order mark, a REGEDIT4 header, CRLF
  // endings, a comment and a [-...] section deleting a key tree. It also has short root names,
  // '=-' deleting a value, a hex(7) list continued by a trailing backslash, blanks around '=', and
  // DWORD with its hex digit in upper case.
  const std::string file =
      "\xEF\xBB\xBF"
      "REGEDIT4\r\n"
      "\r\n"
      "; a comment\r\n"
      "[-HKEY_LOCAL_MACHINE\\Software\\Old]\r\n"
      "[HKLM\\Software\\Kept]\r\n"
      "\"Gone\"=-\r\n"
      "@=\"top\"\r\n"
      "\"List\"=hex(7):61,00,\\\r\n"
      "    62,00,00\r\n"
      "\"Path\" = hex(2):25,00\r\n"
      "\"Flag\"=DWORD:A\r\n"
      "[HKCR\\TalvernOPC.Kyrel]\r\n"
      ";class=OPCKEY\r\n";
  std::string error;
  ASSERT_TRUE(ImportRegText(file, error)) << error;

  HKEY gone = nullptr;
  // The deleting section also took the child Deep with it.
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Old", KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  // Dump lists each value as 'name' type [bytes]: the default value gains its zero, the continued
  // hex(7) bytes join into one list, dword:A becomes 10 in four little-endian bytes, and Gone is
  // absent.
  EXPECT_EQ(Dump(kept.get()),
            "'' 1 [" + std::string("top\0", 4) + "]\n'List' 7 [" + std::string("a\0b\0\0", 5) + "]\n'Path' 2 [" +
                std::string("%\0", 2) + "]\n'Flag' 4 [" + std::string("\x0a\0\0\0", 4) + "]\n");
  // The last section creates a key under the classes root from a header and class line alone; it
  // is read back as the first child there.
  char name[64], keyClass[64];
  DWORD length = sizeof name, classLength = sizeof keyClass;
  ASSERT_EQ(RegEnumKeyEx(HKEY_CLASSES_ROOT, 0, name, &length, keyClass, &classLength), ERROR_SUCCESS);
  EXPECT_EQ(std::string(keyClass, classLength), "OPCKEY");
}

// Files are UTF-8 (or UTF-16) text; the store keeps one byte a character, as every program reads
// it. Exporting and importing again gives the same bytes, and so does an older export that wrote
// the stored bytes as they were.
TEST(RegFile, files_carry_the_stored_8_bit_text_as_utf8) {
  // Bytes 0x20 to 0xFF: all printable ASCII and every upper-half 8-bit byte must pass through the
  // file.
  std::string everyByte;
  for (int b = 0x20; b <= 0xFF; ++b) everyByte += static_cast<char>(b);
  {
    // Key name, class, value name and data all hold upper-half bytes, as programs store them.
    ScopedKey key(Create("Software\\Pr\xfc" "fstand", "Kl\xe4sse"));
    Set(key.get(), "Gr\xf6\xdf" "e", REG_SZ, std::string("\xc4" "1,5\0", 5));
    Set(key.get(), "every", REG_SZ, everyByte + '\0');
    Set(key.get(), "raw", REG_EXPAND_SZ, std::string("%\xe9%\0", 4));  // hex data: the bytes as they are
  }
  ScopedKey software;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", KEY_READ, software.out()), ERROR_SUCCESS);
  // The whole Software tree is compared, so the key name's 8-bit form is checked too.
  const std::string before = Dump(software.get());

  std::string text, error;
  ASSERT_TRUE(ExportRegText("HKLM\\Software\\Prüfstand", text, error)) << error;
  // The export is valid UTF-8 even though the store holds one byte per character.
  EXPECT_TRUE(platform::IsValidUtf8(text));
  EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Prüfstand]\n;class=Klässe\n\"Größe\"=\"Ä1,5\"\n"),
            std::string::npos)
      << text;
  // REG_EXPAND_SZ goes out as hex(2) with the stored byte e9 unchanged, not as UTF-8.
  EXPECT_NE(text.find("\"raw\"=hex(2):25,e9,25,00\n"), std::string::npos) << text;

  // An older export: the same text with each UTF-8 character turned back into its single Latin-1
  // byte.
  const std::string olderExport = platform::Utf8ToLatin1(text);
  // UTF-16LE with a byte order mark, built by following each Latin-1 byte with a zero byte; this
  // works because every Latin-1 character has the same number as its UTF-16 unit.
  std::string utf16 = "\xff\xfe";
  for (unsigned char c : olderExport) utf16 += {static_cast<char>(c), '\0'};
  // Each of the three encodings must import to the same tree and then export to exactly the UTF-8
  // text.
  for (const std::string& file : {text, olderExport, utf16}) {
    ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software"), ERROR_SUCCESS);
    ASSERT_TRUE(ImportRegText(file, error)) << error;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software", KEY_READ, software.out()), ERROR_SUCCESS);
    EXPECT_EQ(Dump(software.get()), before);
    std::string again;
    ASSERT_TRUE(ExportRegText("HKLM\\Software\\Prüfstand", again, error)) << error;
    EXPECT_EQ(again, text);
  }

  // What 8 bits cannot hold is named with its line, and nothing is imported.
  EXPECT_FALSE(ImportRegText("REGEDIT4\n[HKLM\\Software\\New]\n\"Unit\"=\"10 kΩ\"\n", error));
  EXPECT_EQ(error, "line 3: \"\"Unit\"=\"10 kΩ\"\" holds \"Ω\", which the registry cannot store: it keeps 8-bit "
                   "(Latin-1) text only.");
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\New", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  // A path whose name has no 8-bit form is refused by export with the same message, quoting the
  // path as typed.
  EXPECT_FALSE(ExportRegText("HKLM\\Software\\Ω", text, error));
  EXPECT_EQ(error, "\"HKLM\\Software\\Ω\" holds \"Ω\", which the registry cannot store: it keeps 8-bit (Latin-1) "
                   "text only.");
}

TEST(RegFile, a_bad_line_is_named_and_nothing_is_imported) {
  const std::string good = "Windows Registry Editor Version 5.00\n\n[HKLM\\Software\\New]\n\"A\"=\"1\"\n";
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"REGEDIT5\n[HKLM\\Software\\New]\n", "line 1: not a registry file"},
      {good + "\"B\"=hex:01,0g\n", "line 5: \"0g\" is not a hex byte"},
      {good + "\"B\"=dword:123456789\n", "line 5: dword"},
      {good + "\"B\"=\"open\n", "line 5: quoted text without its closing quote"},
      {good + "\"B\"=\"a\\nb\"\n", "line 5: only"},
      {good + "\"B\"\n", "line 5: '=' missing"},
      {good + "\"B\"=word:1\n", "line 5: unknown data"},
      {good + "[HKEY_NOWHERE\\X]\n", "line 5: \"HKEY_NOWHERE\\X\" does not start with a known root key"},
      {good + "[-HKLM\\Software\\New]\n\"C\"=\"1\"\n", "line 6: value outside a key section"},
      {good + "\"B\"=hex:01,\\\n  02,\\\n  zz\n", "line 5: \"zz\" is not a hex byte"},
      {good + "garbage\n", "line 5: unexpected text"},
      // Quotes of the file come back as written.
      {good + "\"B\"=wört:1\n", "line 5: unknown data \"wört:1\""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ImportRegText(c.text, error)) << c.text;
    EXPECT_EQ(error.substr(0, c.message.size()), c.message) << error;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\New", KEY_READ, &key), ERROR_FILE_NOT_FOUND) << c.text;
  }
}

TEST(RegFile, a_hive_that_refuses_writing_leaves_the_other_hive_untouched) {
  {
    // A temporary handle: the key is created and closed at once, leaving something for the
    // import's [-...] section to delete.
    ScopedKey(Create("Software\\Before"));
  }
  ScopedKey user;
  // Writing a key to the current user's hive first gives chmod a file to act on.
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software", "", KEY_ALL_ACCESS, user.out(), nullptr), ERROR_SUCCESS);
  // Makes the user hive file read-only; only the file's fourth line, the HKCU section, needs to
  // write there.
  ASSERT_EQ(chmod(std::getenv("TALVERN_USER_HIVE"), 0444), 0);
  const std::string file =
      "REGEDIT4\n[-HKLM\\Software\\Before]\n[HKLM\\Software\\After]\n[HKCU\\Software\\Setbench]\n";
  std::string error;
  EXPECT_FALSE(ImportRegText(file, error));
  // The failure is reported against the HKCU line. Before survives and After never appears, so the
  // earlier HKLM lines were not applied either.
  EXPECT_EQ(error, "line 4: cannot write the registry: Access is denied.");
  ScopedKey before;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Before", KEY_READ, before.out()), ERROR_SUCCESS);
  HKEY after = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\After", KEY_READ, &after), ERROR_FILE_NOT_FOUND);
}

// Every key (path and class) and value (name, type, bytes) below `key`, with buffers for the
// longest names the registry allows.
void Collect(HKEY key, const std::string& path, std::vector<std::string>& out) {
  // Values first, by index until ReadValueAt stops succeeding; each entry holds path, quoted name,
  // numeric type and raw bytes.
  for (DWORD i = 0;; ++i) {
    std::string name, data;
    DWORD type = 0;
    if (ReadValueAt(key, i, &name, &type, &data) != ERROR_SUCCESS) break;
    out.push_back(path + " | '" + name + "' " + std::to_string(type) + " " + data);
  }
  std::vector<char> name(16384), keyClass(16384);
  for (DWORD i = 0;; ++i) {
    // The lengths are reset on every pass because RegEnumKeyEx writes back how much of each buffer
    // it used.
    DWORD length = static_cast<DWORD>(name.size()), classLength = static_cast<DWORD>(keyClass.size());
    if (RegEnumKeyEx(key, i, name.data(), &length, keyClass.data(), &classLength) != ERROR_SUCCESS) break;
    const std::string child(name.data(), length);
    // Each child appears as its path and ';class', followed depth first by its own contents, so
    // the 1000-level chain recurses 1000 calls deep.
    out.push_back(path + "\\" + child + " ;" + std::string(keyClass.data(), classLength));
    ScopedKey sub;
    // The ASSERT ends only this Collect call; the caller keeps going with what was gathered.
    ASSERT_EQ(RegOpenKeyEx(key, child, KEY_READ, sub.out()), ERROR_SUCCESS);
    Collect(sub.get(), path + "\\" + child, out);
  }
}

// Paths are relative to `path`, so lists gathered before the delete and after the import compare
// directly; if the open fails, the list stays empty.
std::vector<std::string> TreeOf(std::string_view path) {
  std::vector<std::string> out;
  ScopedKey key;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, KEY_READ, key.out()), ERROR_SUCCESS);
  if (key) Collect(key.get(), "", out);
  return out;
}

TEST(RegFile, every_name_the_store_holds_comes_back_from_an_export) {
  // The longest key name and the longest value name the store accepts.
  const std::string longKey(255, 'K');
  const std::string longValue(16383, 'v');
  // Each name starts with or holds a character the file syntax gives a meaning: '[', ';', '-',
  // edge blanks, quote, backslash, '=', '@', or an upper-half byte.
  const std::vector<std::string> keyNames = {
      longKey, "[bracket]", ";semicolon", "-minus", "  spaced  ", "quote\"and\\slash", "eq=ual", "caf\xe9 latin-1", "@"};
  {
    ScopedKey top(Create("Software\\Names", "top class"));
    for (const std::string& name : keyNames) {
      ScopedKey sub;
      // Every child also gets a class holding ']', a quote and a backslash, which the ';class='
      // line must carry intact.
      ASSERT_EQ(RegCreateKeyEx(top.get(), name, "class ]\"\\", KEY_ALL_ACCESS, sub.out(), nullptr), ERROR_SUCCESS) << name;
      for (const std::string& value : {longValue, std::string("\"=\\"), std::string("@"), std::string(" ; "),
                                       std::string("tab\tin"), std::string("caf\xe9")})
        Set(sub.get(), value.c_str(), REG_SZ, std::string("x\0", 2));
      // Overwrites the long-named REG_SZ with a REG_DWORD, so the type of the last write is what
      // must survive.
      Set(sub.get(), longValue.c_str(), REG_DWORD, std::string("\1\0\0\0", 4));
    }
    // A deep chain of keys: empty levels with and without classes, values here and there.
    ScopedKey level(Create("Software\\Names\\deep"));
    for (int depth = 0; depth < 1000; ++depth) {
      ScopedKey next;
      // Classes land at depths 0, 97, 194 and on up to 970: 11 levels.
      const std::string keyClass = depth % 97 == 0 ? "c" + std::to_string(depth) : "";
      ASSERT_EQ(RegCreateKeyEx(level.get(), "d", keyClass, KEY_ALL_ACCESS, next.out(), nullptr), ERROR_SUCCESS);
      // Values at depths 0, 250, 500 and 750; the cast keeps the low 8 bits, so 500 stores the
      // byte 244 four times.
      if (depth % 250 == 0) Set(next.get(), "at", REG_DWORD, std::string(4, static_cast<char>(depth)));
      level = std::move(next);
    }
  }
  const std::vector<std::string> before = TreeOf("Software\\Names");
  std::string text, error;
  ASSERT_TRUE(ExportRegText("HKLM\\Software\\Names", text, error)) << error;
  // Empty levels ride on the section below them: the file grows with the tree, not its square.
  std::size_t deepSections = 0;
  // Advancing past each match keeps the next search from finding it again.
  for (std::size_t at = 0; (at = text.find("\n[HKEY_LOCAL_MACHINE\\Software\\Names\\deep", at)) != std::string::npos; ++at)
    ++deepSections;
  // Levels with a class or value number 14 here, so a file with a section for each and a few more
  // stays under 30; one section per level would pass 1000.
  EXPECT_LT(deepSections, 30u);
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Names"), ERROR_SUCCESS);
  ASSERT_TRUE(ImportRegText(text, error)) << error;
  EXPECT_EQ(TreeOf("Software\\Names"), before);
}

TEST(RegFile, export_replaces_the_target_through_a_fresh_file_of_its_own) {
  ScopedKey(Create("Software\\Out"));
  // The folder sits beside the machine hive file, named after it with '.files' added.
  const std::string folder = std::getenv("TALVERN_MACHINE_HIVE") + std::string(".files");
  std::filesystem::create_directories(folder);
  const std::string target = folder + "/out.reg";
  const std::string victim = folder + "/victim";
  { std::ofstream(victim) << "keep"; }
  { std::ofstream(target) << "old"; }
  // Names an older export used for its temporary file, planted as links.
  std::filesystem::create_symlink(victim, target + ".tmp");
  std::string error;
  ASSERT_TRUE(ExportRegFile("HKLM\\Software\\Out", target, error)) << error;
  std::ifstream in(target);
  std::string first;
  std::getline(in, first);
  // The old content of the target was replaced by a fresh export.
  EXPECT_EQ(first, "Windows Registry Editor Version 5.00");
  std::ifstream kept(victim);
  std::string content;
  std::getline(kept, content);
  // Writing through the planted link would have changed victim.
  EXPECT_EQ(content, "keep");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 3u);  // target, victim, the planted link: no temporary left behind
}

}  // namespace
}  // namespace talvern::regfile
