// The settings file as it may be found on disk: missing, a link, a folder or a FIFO at its name,
// too large, or one its user may not read; what is not a file is not opened.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/settings_file.h"
#include "tests/platform/ordinary_user.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::vector<CommandLineOption> kTable = {
    {"scale", 0, true, 0},
    {"quiet", 'q', false, 1},
};

void write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string lines(const SettingsFile& settings) {
  std::string text;
  for (const SettingsLine& line : settings.lines)
    text += line.option.name + line.option.value + " ";
  return text + (settings.error.empty() ? "" : "! " + settings.error);
}

std::string cannotRead(const fs::path& path, const std::string& why) {
  return "! cannot read the settings file " + path.string() + ": " + why +
         "; mend it, or run with --no-config";
}

TEST(SettingsFileOnDisk, NoFileIsNoSettingsAndNoFault) {
  TempDir dir;
  write(dir.path / "a-file", "");
  for (const std::string& path : {std::string(), (dir.path / "viewer.conf").string(),
                                  (dir.path / "missing" / "viewer.conf").string(),
                                  (dir.path / "a-file" / "viewer.conf").string()})
    EXPECT_EQ(lines(readSettingsFile(path, kTable)), "") << path;
}

TEST(SettingsFileOnDisk, AFileOrALinkToOneIsRead) {
  TempDir dir;
  write(dir.path / "settings", "scale = 2\nquiet\n");
  fs::create_symlink(dir.path / "settings", dir.path / "viewer.conf");  // as dotfile managers do
  EXPECT_EQ(lines(readSettingsFile((dir.path / "settings").string(), kTable)), "--scale2 --quiet ");
  EXPECT_EQ(lines(readSettingsFile((dir.path / "viewer.conf").string(), kTable)),
            "--scale2 --quiet ");
}

TEST(SettingsFileOnDisk, WhatIsThereButCannotBeReadIsAFaultNamingTheFile) {
  TempDir dir;
  const fs::path folder = dir.path / "folder.conf";
  fs::create_directory(folder);
  EXPECT_EQ(lines(readSettingsFile(folder.string(), kTable)), cannotRead(folder, "it is a folder"));

  // A FIFO is refused at once, not waited on for a writer.
  const fs::path fifo = dir.path / "fifo.conf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lines(readSettingsFile(fifo.string(), kTable)), cannotRead(fifo, "it is not a file"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  const fs::path large = dir.path / "large.conf";
  const std::string comment = "# " + std::string(1021, '-') + "\n";  // 1 KiB
  std::string text;
  for (int i = 0; i < 1024; ++i) text += comment;
  write(large, text);
  EXPECT_EQ(lines(readSettingsFile(large.string(), kTable)), "");  // 1 MiB of comments
  write(large, text + "\n");
  EXPECT_EQ(lines(readSettingsFile(large.string(), kTable)),
            cannotRead(large, "larger than 1 MiB, which no settings file is"));
}

// What is at the name but is no file the user can have meant to be read: each a fault naming it,
// and none of it opened (a serial device opened is a board reset, a FIFO's writer let go).
TEST(SettingsFileOnDisk, WhatIsNoFileIsAFaultAndIsNotOpened) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir.path / "folder");
  write(dir.path / "a-file", "");
  const struct {
    std::string target;  // what viewer.conf links to
    std::string why;
  } cases[] = {
      {(dir.path / "fifo").string(), "it is not a file"},
      {"/dev/null", "it is not a file"},
      {(dir.path / "folder").string(), "it is a folder"},
      // A dotfiles folder that has moved: the file the user keeps is not read, and is missed.
      {(dir.path / "moved" / "viewer.conf").string(),
       "it is a link to '" + (dir.path / "moved" / "viewer.conf").string() +
           "', which is not there"},
      {(dir.path / "a-file" / "viewer.conf").string(),
       "it is a link to '" + (dir.path / "a-file" / "viewer.conf").string() +
           "', which is not there"},
  };
  for (const auto& c : cases) {
    const fs::path link = dir.path / "viewer.conf";
    fs::remove(link);
    fs::create_symlink(c.target, link);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Only what is the test's own: others open /dev/null all the time.
    const bool ours = c.target.rfind(dir.path.string(), 0) == 0;
    const bool watched = ours && ::inotify_add_watch(watch, c.target.c_str(), IN_OPEN) >= 0;
    EXPECT_EQ(lines(readSettingsFile(link.string(), kTable)), cannotRead(link, c.why)) << c.target;
    if (watched) {
      pollfd event{watch, POLLIN, 0};
      EXPECT_EQ(::poll(&event, 1, 0), 0) << c.target << " was opened";
    }
    ::close(watch);
  }
}

TEST(SettingsFileOnDisk, AFileItsUserMayNotReadIsAFaultForThatUser) {
  TempDir dir;
  fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path file = dir.path / "viewer.conf";
  write(file, "quiet\n");
  fs::permissions(file, fs::perms::none);  // nobody's but root's, and root passes
  const std::string error = platform_test::textAsOrdinaryUser(
      [&] { return lines(readSettingsFile(file.string(), kTable)) + "."; });
  EXPECT_EQ(error, cannotRead(file, "Permission denied") + ".");
  // A folder on the way that the user may not search: whether the file is there is unknown.
  fs::permissions(dir.path, fs::perms::owner_all);
  const std::string hidden = platform_test::textAsOrdinaryUser(
      [&] { return lines(readSettingsFile(file.string(), kTable)) + "."; });
  EXPECT_EQ(hidden, cannotRead(file, "Permission denied") + ".");
}

}  // namespace
