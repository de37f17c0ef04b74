// talreg run as a user runs it: as a separate process on the test's private hives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "testing/test_environment.h"
#include "testing/user_locale.h"

namespace {

using namespace talvern::platform;
using talvern::testing::ProgramPath;
using talvern::testing::TestDir;

// Reads the whole file as bytes; a missing file gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Writes the bytes as given, replacing any earlier content.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Starts talreg with stdin from `input` and stdout/stderr into files named after `tag`.
pid_t Start(const std::vector<std::string>& args, const std::string& tag, const std::string& input = "") {
  // The input is written before the fork so the child only has to open it.
  const std::string base = TestDir() + "/" + tag;
  WriteFile(base + ".in", input);
  const std::string program = ProgramPath("talreg");
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open((base + ".in").c_str(), O_RDONLY);
    const int out = open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // dup2 puts the three files on descriptors 0, 1 and 2, so talreg reads the prepared answers
    // and its prompts and messages land in files.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // argv[0] is the program path, followed by the arguments and the nullptr terminator execv
    // requires.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails; _exit skips exit handlers and buffered output copied from the
    // test process, and 127 tells the caller the program never started.
    _exit(127);
  }
  return pid;
}

// Blocks until the child ends: a normal exit gives its code, death by a signal gives 128 plus the
// signal number (SIGKILL gives 137), and a failed wait gives -1.
int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Result {
  int code;
  std::string out;
  std::string err;
};

// The counter gives each run its own tag (run1, run2, and so on), so files from earlier runs are
// not overwritten.
Result Talreg(const std::vector<std::string>& args, const std::string& input = "") {
  static int runs = 0;
  const std::string tag = "run" + std::to_string(++runs);
  const int code = Wait(Start(args, tag, input));
  return {code, ReadFile(TestDir() + "/" + tag + ".out"), ReadFile(TestDir() + "/" + tag + ".err")};
}

// A missing key counts as zero values, so an absent key and an empty one look alike to callers
// that sum counts.
DWORD ValueCount(std::string_view path) {
  ScopedKey key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, KEY_READ, key.out()) != ERROR_SUCCESS) return 0;
  DWORD values = 0;
  EXPECT_EQ(RegQueryInfoKey(key.get(), nullptr, &values), ERROR_SUCCESS);
  return values;
}

// A registry file with `keys` keys of `values` values each below HKLM\Software\<name>.
std::string BigRegFile(const std::string& name, int keys, int values) {
  std::string text = "Windows Registry Editor Version 5.00\n\n";
  for (int k = 0; k < keys; ++k) {
    text += "[HKEY_LOCAL_MACHINE\\Software\\" + name + "\\Key" + std::to_string(k) + "]\n;class=OPCDevices\n";
    for (int v = 0; v < values; ++v)
      text += "\"_tagItem" + std::to_string(v) + "\"=\"*01RV\\\\r~55~22~1~WM~L-5000S300\"\n";
    text += "\n";
  }
  return text;
}

TEST(TalregTool, adds_queries_and_deletes_values_and_keys) {
  const std::string key = "HKLM\\Software\\Talvern Electronics\\KyrelOPC\\Server";
  // 0x2a is read as hex, and query prints it back the same way.
  EXPECT_EQ(Talreg({"add", key, "/v", "Logging", "/t", "REG_DWORD", "/d", "0x2a"}).code, 0);
  EXPECT_EQ(Talreg({"add", key, "/v", "Locator", "/d", "192.168.1.5"}).code, 0);
  // The type name is accepted in lower case; query prints the bytes in upper-case hex.
  EXPECT_EQ(Talreg({"add", key, "/v", "Raw", "/t", "reg_binary", "/d", "00ff"}).code, 0);
  // /ve sets the unnamed value, which query lists as (Default).
  EXPECT_EQ(Talreg({"add", key, "/ve", "/d", "top"}).code, 0);

  // With /s every key below is listed; the part of the path typed on the command line keeps its
  // lower case, while keys under it show their stored names.
  Result query = Talreg({"query", "hklm\\software\\talvern electronics", "/s"});
  EXPECT_EQ(query.code, 0);
  EXPECT_NE(query.out.find("\nHKEY_LOCAL_MACHINE\\software\\talvern electronics\\KyrelOPC\\Server\n"
                           "    Logging    REG_DWORD    0x2a\n"
                           "    Locator    REG_SZ    192.168.1.5\n"
                           "    Raw    REG_BINARY    00FF\n"
                           "    (Default)    REG_SZ    top\n"),
            std::string::npos)
      << query.out;

  // Overwriting asks first; "n" keeps the value.
  Result refused = Talreg({"add", key, "/v", "Logging", "/t", "REG_DWORD", "/d", "1"}, "n\n");
  // Answering n to the overwrite prompt exits with 1, and the query shows 0x2a is kept.
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(Talreg({"query", key, "/v", "Logging"}).out.find("REG_DWORD    0x2a"), std::string::npos);

  // /f deletes without a prompt.
  EXPECT_EQ(Talreg({"delete", key, "/v", "Locator", "/f"}).code, 0);
  Result missing = Talreg({"query", key, "/v", "Locator"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "ERROR: The system was unable to find the specified registry key or value.\n");

  // Deleting a whole key asks first, and no keeps it: four values added, Locator deleted, three
  // left.
  EXPECT_EQ(Talreg({"delete", "HKLM\\Software\\Talvern Electronics"}, "no\n").code, 1);
  EXPECT_EQ(ValueCount("Software\\Talvern Electronics\\KyrelOPC\\Server"), 3u);
  EXPECT_EQ(Talreg({"delete", "HKLM\\Software\\Talvern Electronics"}, "yes\n").code, 0);
  EXPECT_EQ(Talreg({"query", key}).code, 1);
}

// The bytes stored for a value, with its type.
std::string StoredBytes(std::string_view path, std::string_view name) {
  ScopedKey key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, KEY_READ, key.out()) != ERROR_SUCCESS) return "(no key)";
  DWORD type = 0, size = 0;
  // The first query passes no buffer and only learns the size; the second reads into a buffer of
  // that size, and substr trims to the size reported back.
  if (RegQueryValueEx(key.get(), name, &type, nullptr, &size) != ERROR_SUCCESS) return "(no value)";
  std::string data(size, '\0');
  RegQueryValueEx(key.get(), name, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  // The type number, a colon, then the bytes: REG_SZ with 5 bytes gives 2 + 5 = 7 characters.
  return std::to_string(type) + ":" + data.substr(0, size);
}

// An engineer types on a UTF-8 desktop; the store keeps the 8-bit text every program reads, and
// talreg shows and exports it as typed.
TEST(TalregTool, typed_text_is_stored_as_the_programs_read_it_and_shown_as_typed) {
  talvern::testing::UserLocale german(talvern::testing::kGermanLocale);
  // The test needs the German locale active and stops otherwise.
  ASSERT_TRUE(german.Active());
  const std::string key = "HKLM\\Software\\Prüfstand";
  // The key path as stored, with the umlaut as one upper-half byte.
  const std::string stored = "Software\\Pr\xfc" "fstand";
  ASSERT_EQ(Talreg({"add", key, "/v", "Größe", "/d", "Ä1,5"}).code, 0);
  // In /d for REG_MULTI_SZ the two characters backslash and 0 separate the strings.
  ASSERT_EQ(Talreg({"add", key, "/v", "Liste", "/t", "REG_MULTI_SZ", "/d", "µ\\0°C"}).code, 0);
  EXPECT_EQ(StoredBytes(stored, "Gr\xf6\xdf" "e"), std::string("1:\xc4" "1,5\0", 7));
  // Six bytes (first string, zero, second string, zero, closing zero) plus the two-character type
  // prefix make 8.
  EXPECT_EQ(StoredBytes(stored, "Liste"), std::string("7:\xb5\0\xb0" "C\0\0", 8));

  // Names and data come back as UTF-8, and the multi-string is joined again with \0.
  const Result query = Talreg({"query", key});
  EXPECT_EQ(query.out, "\nHKEY_LOCAL_MACHINE\\Software\\Prüfstand\n    Größe    REG_SZ    Ä1,5\n"
                       "    Liste    REG_MULTI_SZ    µ\\0°C\n") << query.out;
  // Listing the parent converts the child key's name as well.
  EXPECT_NE(Talreg({"query", "HKLM\\Software"}).out.find("\nHKEY_LOCAL_MACHINE\\Software\\Prüfstand\n"),
            std::string::npos);
  EXPECT_NE(Talreg({"query", key, "/v", "Größe"}).out.find("Ä1,5"), std::string::npos);

  const std::string file = TestDir() + "/typed.reg";
  ASSERT_EQ(Talreg({"export", key, file}).code, 0);
  // Quoted REG_SZ text goes out as UTF-8, while the multi-string goes out as hex(7) bytes in the
  // stored 8-bit form; there is no class line, as the key has none.
  EXPECT_EQ(ReadFile(file), "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Prüfstand]\n"
                            "\"Größe\"=\"Ä1,5\"\n\"Liste\"=hex(7):b5,00,b0,43,00,00\n\n");
  ASSERT_EQ(Talreg({"delete", key, "/f"}).code, 0);
  ASSERT_EQ(Talreg({"import", file}).code, 0);
  // Deleting and re-importing restores exactly the stored 8-bit bytes.
  EXPECT_EQ(StoredBytes(stored, "Gr\xf6\xdf" "e"), std::string("1:\xc4" "1,5\0", 7));

  // A value name typed in UTF-8 finds the stored 8-bit name.
  ASSERT_EQ(Talreg({"delete", key, "/v", "Größe", "/f"}).code, 0);
  EXPECT_EQ(StoredBytes(stored, "Gr\xf6\xdf" "e"), "(no value)");
}

// What 8 bits cannot hold is refused by name, and nothing is written.
TEST(TalregTool, text_the_store_cannot_hold_is_refused_by_name) {
  const std::string held = "\" holds \"Ω\", which the registry cannot store: it keeps 8-bit (Latin-1) text only.\n";
  // Each error quotes the argument holding the character: data, value name, key path without its
  // root prefix, or multi-string as typed.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"add", "HKLM\\Software\\Bench", "/v", "Wert", "/d", "Ω1,5"}, "ERROR: \"Ω1,5" + held},
      {{"add", "HKLM\\Software\\Bench", "/v", "RΩ", "/d", "1"}, "ERROR: \"RΩ" + held},
      {{"add", "HKLM\\Software\\BenchΩ", "/v", "Wert", "/d", "1"}, "ERROR: \"Software\\BenchΩ" + held},
      {{"add", "HKLM\\Software\\Bench", "/v", "L", "/t", "REG_MULTI_SZ", "/d", "a\\0Ω"}, "ERROR: \"a\\0Ω" + held},
  };
  for (const auto& c : cases) {
    const Result result = Talreg(c.args);
    EXPECT_EQ(result.code, 1) << c.args[1];
    EXPECT_EQ(result.err, c.err);
  }
  // None of the refused commands created the machine hive file.
  EXPECT_FALSE(std::filesystem::exists(std::getenv("TALVERN_MACHINE_HIVE")));

  const std::string file = TestDir() + "/omega.reg";
  WriteFile(file, "Windows Registry Editor Version 5.00\n\n[HKLM\\Software\\Bench]\n\"A\"=\"1\"\n\"B\"=\"Ω\"\n");
  const Result imported = Talreg({"import", file});
  EXPECT_EQ(imported.code, 1);
  // The import message drops held's final newline and appends 'Nothing was imported.' to it.
  EXPECT_EQ(imported.err, "ERROR: " + file + ": line 5: \"\"B\"=\"Ω\"" + held.substr(0, held.size() - 1) +
                              " Nothing was imported.\n");
  HKEY bench = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Bench", KEY_READ, &bench), ERROR_FILE_NOT_FOUND);
}

TEST(TalregTool, rejects_bad_arguments_without_writing) {
  // Unknown verb, missing key, unknown root, a non-numeric dword, 4294967296 (one past the 32-bit
  // range), hex of odd length, REG_QWORD without data, data without a value name, and an unknown
  // switch.
  const std::vector<std::vector<std::string>> cases = {
      {"frob"},
      {"add"},
      {"add", "HKXX\\Software"},
      {"add", "HKLM\\Software\\X", "/v", "n", "/t", "REG_DWORD", "/d", "12x"},
      {"add", "HKLM\\Software\\X", "/v", "n", "/t", "REG_DWORD", "/d", "4294967296"},
      {"add", "HKLM\\Software\\X", "/v", "n", "/t", "REG_BINARY", "/d", "abc"},
      {"add", "HKLM\\Software\\X", "/v", "n", "/t", "REG_QWORD"},
      {"add", "HKLM\\Software\\X", "/d", "data"},
      {"query", "HKLM\\Software", "/bogus"},
  };
  for (const auto& args : cases) {
    Result result = Talreg(args);
    EXPECT_EQ(result.code, 1) << args[0];
    // rfind from position 0 only checks whether err starts with 'ERROR: '.
    EXPECT_EQ(result.err.rfind("ERROR: ", 0), 0u) << result.err;
  }
  EXPECT_FALSE(std::filesystem::exists(std::getenv("TALVERN_MACHINE_HIVE")));
}

TEST(TalregTool, import_names_the_bad_line_and_imports_nothing) {
  const std::string file = TestDir() + "/bad.reg";
  WriteFile(file, "REGEDIT4\n[HKLM\\Software\\Partial]\n\"A\"=dword:1\n\"B\"=hex:zz\n");
  Result result = Talreg({"import", file});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.err, "ERROR: " + file + ": line 4: \"zz\" is not a hex byte Nothing was imported.\n");
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Partial", KEY_READ, &key), ERROR_FILE_NOT_FOUND);

  // The same file without the bad line imports, and its dword:1 is exported padded to eight hex
  // digits.
  WriteFile(file, "REGEDIT4\n[HKLM\\Software\\Partial]\n\"A\"=dword:1\n");
  EXPECT_EQ(Talreg({"import", file}).code, 0);
  const std::string exported = TestDir() + "/out.reg";
  EXPECT_EQ(Talreg({"export", "HKLM\\Software\\Partial", exported}).code, 0);
  EXPECT_EQ(ReadFile(exported),
            "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\Partial]\n\"A\"=dword:00000001\n\n");
}

// A pipe given as the file (a reader waiting on it) is no place for a backup: it stays a pipe.
TEST(TalregTool, export_to_a_pipe_is_refused_and_named) {
  ASSERT_EQ(Talreg({"add", "HKLM\\Software\\Piped", "/v", "A", "/t", "REG_DWORD", "/d", "1", "/f"}).code, 0);
  const std::string pipe = TestDir() + "/backup.pipe";
  // No process ever reads this FIFO.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
  const Result exported = Talreg({"export", "HKLM\\Software\\Piped", pipe, "/y"});
  EXPECT_EQ(exported.code, 1);
  EXPECT_EQ(exported.err, "ERROR: cannot write " + pipe + ": it is a pipe, not a regular file\n");
  // It is still a FIFO afterwards, not replaced by a regular file.
  EXPECT_EQ(std::filesystem::status(pipe).type(), std::filesystem::file_type::fifo);
}

TEST(TalregTool, two_imports_at_once_both_land) {
  constexpr int kKeys = 5, kValues = 400;
  WriteFile(TestDir() + "/one.reg", BigRegFile("One", kKeys, kValues));
  WriteFile(TestDir() + "/two.reg", BigRegFile("Two", kKeys, kValues));
  // Both imports are started before either is waited for, so they run at the same time.
  const pid_t one = Start({"import", TestDir() + "/one.reg"}, "one");
  const pid_t two = Start({"import", TestDir() + "/two.reg"}, "two");
  EXPECT_EQ(Wait(one), 0) << ReadFile(TestDir() + "/one.err");
  EXPECT_EQ(Wait(two), 0) << ReadFile(TestDir() + "/two.err");
  // Every key must hold all 400 values: neither import lost the other's writes.
  for (int k = 0; k < kKeys; ++k) {
    EXPECT_EQ(ValueCount("Software\\One\\Key" + std::to_string(k)), static_cast<DWORD>(kValues));
    EXPECT_EQ(ValueCount("Software\\Two\\Key" + std::to_string(k)), static_cast<DWORD>(kValues));
  }
}

TEST(TalregTool, an_import_killed_midway_leaves_the_hive_as_before_or_after) {
  {
    ScopedKey server;
    // A key with one value that the killed import must leave alone.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\KyrelOPC\\Server", "OPC", KEY_ALL_ACCESS, server.out(),
                             nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetDword(server.get(), "Logging", 1), ERROR_SUCCESS);
  }
  constexpr int kKeys = 40, kValues = 2000;
  WriteFile(TestDir() + "/big.reg", BigRegFile("Big", kKeys, kValues));
  // The journal file appears beside the machine hive once an import starts writing.
  const std::string journal = std::string(std::getenv("TALVERN_MACHINE_HIVE")) + "-journal";
  const pid_t pid = Start({"import", TestDir() + "/big.reg"}, "big");
  // Kill as soon as the import has begun writing (its journal appears), or when it is done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  bool exited = false;
  // Polls every millisecond until the journal exists, the child exits on its own, or 120 seconds
  // pass.
  while (std::chrono::steady_clock::now() < deadline && !std::filesystem::exists(journal)) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!exited) {
    // SIGKILL cannot be caught, so talreg gets no chance to clean up.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // Records whether a kill happened, since the import may finish before the journal is seen.
  RecordProperty("killed", exited ? "no" : "yes");

  DWORD total = 0;
  for (int k = 0; k < kKeys; ++k) total += ValueCount("Software\\Big\\Key" + std::to_string(k));
  // All or nothing: 0 values or every one of the 40 × 2000 = 80000.
  EXPECT_TRUE(total == 0 || total == static_cast<DWORD>(kKeys * kValues)) << total;
  EXPECT_EQ(ValueCount("Software\\KyrelOPC\\Server"), 1u);
  // The store still accepts writes after the kill.
  EXPECT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, "AfterKill", 1), ERROR_SUCCESS);
  EXPECT_EQ(Talreg({"import", TestDir() + "/big.reg"}).code, 0);
  // Key39 is the last key of the file, so a full count there shows the second import ran to the
  // end.
  EXPECT_EQ(ValueCount("Software\\Big\\Key39"), static_cast<DWORD>(kValues));
}

// A tree far deeper than any configuration, as a 4 KB file may give it, listed and backed up
// by a talreg whose stack is small: the walks must not grow the stack with the depth.
TEST(TalregTool, lists_and_exports_a_very_deep_tree_on_a_small_stack) {
  constexpr int kDepth = 2000;
  std::string path = "HKEY_LOCAL_MACHINE\\Software\\Deep";
  // 2000 levels of two characters each make a path of over 4000 characters.
  for (int i = 0; i < kDepth; ++i) path += "\\d";
  const std::string file = TestDir() + "/deep.reg";
  WriteFile(file, "REGEDIT4\n[" + path + "]\n\"leaf\"=dword:00000007\n");
  ASSERT_EQ(Talreg({"import", file}).code, 0);

  rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &saved), 0);
  rlimit small = saved;
  // 128 KiB; the limit applies to the test process and is inherited by the talreg children it
  // starts, and it is restored right after the two runs.
  small.rlim_cur = 128 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_STACK, &small), 0);
  const Result query = Talreg({"query", "HKLM\\Software\\Deep", "/s"});
  const std::string backup = TestDir() + "/backup.reg";
  const Result exported = Talreg({"export", "HKLM\\Software\\Deep", backup, "/y"});
  setrlimit(RLIMIT_STACK, &saved);

  EXPECT_EQ(query.code, 0) << query.err;
  EXPECT_NE(query.out.find(path + "\n    leaf    REG_DWORD    0x7\n"), std::string::npos);
  EXPECT_EQ(exported.code, 0) << exported.err;
  // Under 10 KiB, while one header per level would add up to about 4 million characters.
  EXPECT_LT(ReadFile(backup).size(), 10u * 1024);
  ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Deep"), ERROR_SUCCESS);
  ASSERT_EQ(Talreg({"import", backup}).code, 0);
  // Counts the value at the deepest level, using the path without its root prefix.
  EXPECT_EQ(ValueCount(path.substr(std::string("HKEY_LOCAL_MACHINE\\").size())), 1u);
}

TEST(TalregTool, a_store_it_cannot_use_is_named_with_the_reason) {
  const std::string hive = std::getenv("TALVERN_MACHINE_HIVE");
  std::filesystem::create_directories(std::filesystem::path(hive).parent_path());
  // 5000 bytes that are no store; the error must start with the hive's path.
  WriteFile(hive, std::string(5000, 'g'));
  const Result garbage = Talreg({"query", "HKLM\\Software"});
  EXPECT_EQ(garbage.code, 1);
  EXPECT_NE(garbage.err.find("ERROR: " + hive + " "), std::string::npos) << garbage.err;
  std::filesystem::remove(hive);
  // A folder in the hive's place is named as a folder.
  std::filesystem::create_directory(hive);
  const Result folder = Talreg({"add", "HKLM\\Software\\X", "/f"});
  EXPECT_EQ(folder.code, 1);
  EXPECT_NE(folder.err.find("ERROR: " + hive + " is a folder, not a registry store"), std::string::npos) << folder.err;
}

}  // namespace
