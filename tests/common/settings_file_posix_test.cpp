// The settings file as it may be found on disk: missing, a link, a folder or a FIFO at its name,
// too large, or one its user may not read.
#include <gtest/gtest.h>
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
