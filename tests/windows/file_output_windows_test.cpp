// Replacing a file on Windows (files/file_output.h through files/temporary_file_windows.cpp): the
// cases where Windows differs from POSIX. A picture viewer showing the last snapshot holds it open,
// and Windows replaces no file that any program holds open, whatever it shares; a read-only file
// is kept, as opening it for writing refuses it.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "files/file_output.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes contentOf(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return bytes;
}

ContentWriter writing(const Bytes& content) {
  return [&content](ByteSink& sink) { putBytes(sink, content.data(), content.size()); };
}

Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

struct Folder {
  Folder() {
    path =
        fs::temp_directory_path() / ("qavel-file-output-" + std::to_string(GetCurrentProcessId()) +
                                     "-" + std::to_string(GetTickCount64()));
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(path, ignored)) {
      SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

// Another program's handle on the file: what it lets others do with it while it is open.
HANDLE holdOpen(const fs::path& path, DWORD share) {
  return CreateFileA(path.string().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(ReplaceFileOnWindows, AFileAReaderHoldsOpenIsStillWrittenAsOpeningItForWritingCould) {
  // Shares as the C runtime's fopen does (reading and writing), and with deleting too.
  for (const DWORD share : {DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE),
                            DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)}) {
    SCOPED_TRACE("share " + std::to_string(share));
    Folder folder;
    const fs::path path = folder.path / "picture.bmp";
    writeFile(path, contentOf(5000, 1));
    const HANDLE reader = holdOpen(path, share);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    const Bytes content = contentOf(3000, 2);
    EXPECT_TRUE(replaceFile(path.string().c_str(), writing(content)));
    CloseHandle(reader);
    EXPECT_EQ(readFile(path), content);
    EXPECT_EQ(namesIn(folder.path), std::set<std::string>{"picture.bmp"});
  }
}

TEST(ReplaceFileOnWindows, WhatCannotBeWrittenIsKeptAndNothingIsLeftBehind) {
  struct Case {
    const char* name;
    bool readOnly;
    DWORD readerShare;  // 0: no reader
  } cases[] = {
      {"read-only", true, 0},
      {"held by a reader that shares no writing", false, FILE_SHARE_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder;
    const fs::path path = folder.path / "picture.bmp";
    const Bytes earlier = contentOf(700, 3);
    writeFile(path, earlier);
    if (c.readOnly) SetFileAttributesA(path.string().c_str(), FILE_ATTRIBUTE_READONLY);
    const HANDLE reader = c.readerShare != 0 ? holdOpen(path, c.readerShare) : INVALID_HANDLE_VALUE;
    EXPECT_FALSE(replaceFile(path.string().c_str(), writing(contentOf(300, 4))));
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    EXPECT_EQ(readFile(path), earlier);
    EXPECT_EQ(namesIn(folder.path), std::set<std::string>{"picture.bmp"});
  }
}

// A path as long as the system's calls take (MAX_PATH - 1 characters, made whole), or nearly: the
// temporary's name gives up the end of the target's to fit beside it, and every way of writing
// works.
TEST(ReplaceFileOnWindows, APathAsLongAsTheSystemTakesWorks) {
  Folder folder;
  const std::string base = folder.path.string() + "\\";
  const DWORD whole = GetFullPathNameA(base.c_str(), 0, nullptr, nullptr) - 1;
  ASSERT_LT(whole + 20, DWORD(MAX_PATH));
  for (const DWORD shorter : {DWORD(0), DWORD(5), DWORD(11)}) {
    const std::string name = std::string(MAX_PATH - 1 - whole - shorter - 4, 'n') + ".bmp";
    const std::string path = base + name;
    SCOPED_TRACE(std::to_string(whole + name.size()) + " characters");
    {
      OutputFile out;
      ASSERT_TRUE(out.begin(path.c_str())) << out.error();
      const std::set<std::string> names = namesIn(folder.path);
      ASSERT_EQ(names.size(), 1u);
      const std::string temporary = *names.begin();
      EXPECT_LE(whole + temporary.size(), DWORD(MAX_PATH - 1)) << temporary;
      EXPECT_EQ(temporary.substr(temporary.size() - 4), ".tmp");
      const Bytes content = contentOf(2000, 1);
      putBytes(out.sink(), content.data(), content.size());
      ASSERT_EQ(out.publish(true), SaveResult::kSaved) << out.error();
      EXPECT_EQ(readFile(path), content);
    }
    const Bytes content = contentOf(700, 2);
    EXPECT_TRUE(replaceFile(path.c_str(), writing(content)));
    EXPECT_EQ(readFile(path), content);
    ASSERT_TRUE(DeleteFileA(path.c_str()));
    EXPECT_EQ(createNewFile(path.c_str(), writing(content)), SaveResult::kSaved);
    EXPECT_EQ(namesIn(folder.path), std::set<std::string>{name});
    ASSERT_TRUE(DeleteFileA(path.c_str()));
  }
}

}  // namespace
