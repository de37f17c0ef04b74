#include "platform/paths/replace_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/test_environment.h"

namespace talvern::platform {
namespace {

namespace fs = std::filesystem;
using P = fs::perms;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Entries(const std::string& folder) {
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
  return entries;
}

std::string MakeFolder(const std::string& name) {
  const std::string folder = talvern::testing::TestDir() + "/" + name;
  fs::create_directories(folder);
  return folder;
}

TEST(ReplaceFile, replaces_the_file_whole_or_leaves_it_as_it_was) {
  const std::string folder = MakeFolder("whole");
  const std::string path = folder + "/plant.txt";
  ASSERT_EQ(ReplaceFileContents(path, "first\r\n"), 0);
  ASSERT_EQ(ReplaceFileContents(path, "second\r\n"), 0);
  EXPECT_EQ(Slurp(path), "second\r\n");

  fs::create_directories(folder + "/taken.txt");  // a folder where the file should go
  EXPECT_EQ(ReplaceFileContents(folder + "/taken.txt", "lost\r\n"), EISDIR);
  EXPECT_EQ(ReplaceFileContents(folder + "/missing/plant.txt", "lost\r\n"), ENOENT);
  EXPECT_EQ(Entries(folder), 2u) << "no temporary file is left behind";
  EXPECT_EQ(Slurp(path), "second\r\n");
}

TEST(ReplaceFile, keeps_links_and_modes_refuses_read_only_targets_and_takes_long_names) {
  const std::string folder = MakeFolder("kinds");
  // A link: the file it names gets the text, the link stays; so does a link to a file not yet there.
  { std::ofstream(folder + "/real.txt") << "old"; }
  fs::create_symlink("real.txt", folder + "/link.txt");
  ASSERT_EQ(ReplaceFileContents(folder + "/link.txt", "new"), 0);
  EXPECT_TRUE(fs::is_symlink(folder + "/link.txt"));
  EXPECT_EQ(Slurp(folder + "/real.txt"), "new");
  fs::create_symlink(folder + "/later.txt", folder + "/dangling.txt");
  ASSERT_EQ(ReplaceFileContents(folder + "/dangling.txt", "new"), 0);
  EXPECT_TRUE(fs::is_symlink(folder + "/dangling.txt"));
  EXPECT_EQ(Slurp(folder + "/later.txt"), "new");

  // Permission bits of an existing file stay; a new file gets the usual mode.
  const struct {
    const char* name;
    P mode;
  } kept[] = {{"private.txt", P::owner_read | P::owner_write},
              {"shared.txt", P::owner_read | P::owner_write | P::group_read | P::group_write}};
  for (const auto& file : kept) {
    { std::ofstream(folder + "/" + file.name) << "old"; }
    fs::permissions(folder + "/" + file.name, file.mode);
    ASSERT_EQ(ReplaceFileContents(folder + "/" + file.name, "new"), 0) << file.name;
    EXPECT_EQ(fs::status(folder + "/" + file.name).permissions(), file.mode) << file.name;
  }
  const mode_t mask = umask(022);
  ASSERT_EQ(ReplaceFileContents(folder + "/fresh.txt", "new"), 0);
  umask(mask);
  EXPECT_EQ(fs::status(folder + "/fresh.txt").permissions(),
            P::owner_read | P::owner_write | P::group_read | P::others_read);

  // A read-only file is refused and kept, whoever runs the program.
  { std::ofstream(folder + "/locked.txt") << "old"; }
  fs::permissions(folder + "/locked.txt", P::owner_read | P::group_read | P::others_read);
  EXPECT_EQ(ReplaceFileContents(folder + "/locked.txt", "new"), EACCES);
  EXPECT_EQ(Slurp(folder + "/locked.txt"), "old");

  // A name as long as the file system allows.
  const std::string longName = folder + "/" + std::string(251, 'r') + ".txt";
  ASSERT_EQ(ReplaceFileContents(longName, "new"), 0);
  EXPECT_EQ(Slurp(longName), "new");
  EXPECT_EQ(Entries(folder), 9u) << "no temporary file is left behind";
}

// A pipe or a device in the target's place (or named by a link there) would be swapped for a
// regular file, and a writer's reader would lose its pipe; such a target is refused as it stands.
TEST(ReplaceFile, refuses_a_target_that_is_not_a_regular_file_and_says_what_it_is) {
  const std::string folder = MakeFolder("special");
  ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0666), 0);
  fs::create_symlink("pipe", folder + "/to-pipe");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = folder + "/socket";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const struct {
    std::string path;
    fs::file_type kind;  // of the file the path names, afterwards as before
    std::string says;
  } cases[] = {
      {folder + "/pipe", fs::file_type::fifo, "it is a pipe, not a regular file"},
      {folder + "/to-pipe", fs::file_type::fifo, "it names " + folder + "/pipe, a pipe, not a regular file"},
      {socketPath, fs::file_type::socket, "it is a socket, not a regular file"},
  };
  for (const auto& c : cases) {
    const int fault = ReplaceFileContents(c.path, "lost");
    EXPECT_EQ(fault, kNotRegularFile) << c.path;
    EXPECT_EQ(fs::status(c.path).type(), c.kind) << c.path;
    EXPECT_EQ(ReplaceFileFaultText(c.path, fault), c.says);
  }
  EXPECT_TRUE(fs::is_symlink(folder + "/to-pipe"));
  EXPECT_EQ(Entries(folder), 3u) << "no temporary file is left behind";
  EXPECT_EQ(ReplaceFileFaultText(folder + "/pipe", EACCES), std::strerror(EACCES));
  close(listener);
}

}  // namespace
}  // namespace talvern::platform
