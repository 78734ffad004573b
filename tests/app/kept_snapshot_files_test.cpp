// The PNGs kept with --snapshot-dir in a real folder: a name of its own for each, never a file
// replaced or a planted link followed, failures in words; and the frame kept, which is the last
// one drawn, not the store.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "app/kept_snapshots.h"
#include "app/shown_window.h"
#include "pictures/png_writer.h"
#include "protocol/frame_store.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// 22 December 2026, 10:15:30.123 UTC.
const SnapshotTime kWhen(std::chrono::milliseconds(1797934530123));

FrameStore frameOf(std::uint16_t width, std::uint16_t height, std::uint8_t seed) {
  FrameStore frame{};
  frame.width = width;
  frame.height = height;
  for (std::uint32_t i = 0; i < std::uint32_t{width} * height; ++i)
    frame.indices[i] = static_cast<std::uint8_t>((i * 7 + seed) % 255);
  return frame;
}

// The PNG of frame, as the writer makes it.
Bytes pngOf(const FrameStore& frame) {
  Bytes bytes;
  ByteSink sink;
  sink.context = &bytes;
  sink.write = [](void* context, const std::uint8_t* data, std::size_t count) {
    auto& out = *static_cast<Bytes*>(context);
    out.insert(out.end(), data, data + count);
    return true;
  };
  writePng(sink, frame);
  EXPECT_FALSE(sink.failed);
  return bytes;
}

std::string nameAt(unsigned attempt) { return keptSnapshotName(kWhen, attempt); }

struct Kept {
  bool ok;
  std::string path;
  std::string error;
};

Kept keep(const fs::path& folder, const FrameStore& frame, SnapshotTime when = kWhen) {
  Kept kept{false, "", ""};
  kept.ok = keepSnapshot(folder.string(), frame, when, kept.path, kept.error);
  return kept;
}

TEST(KeepSnapshot, TheSameMillisecondAgainTakesTheNextSuffixAndReplacesNothing) {
  const TempDir dir;
  const FrameStore first = frameOf(320, 240, 1);
  const FrameStore second = frameOf(17, 9, 2);
  const FrameStore third = frameOf(1, 1, 3);

  const Kept a = keep(dir.path, first);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.path, (dir.path / nameAt(1)).string());
  const Kept b = keep(dir.path, second);
  ASSERT_TRUE(b.ok) << b.error;
  EXPECT_EQ(b.path, (dir.path / nameAt(2)).string());

  // Something planted at the next names is neither followed nor replaced: a link to a file of
  // someone else's, a link to nowhere, a folder.
  const TempDir elsewhere;
  const fs::path theirs = elsewhere.path / "theirs.txt";
  writeFile(theirs, Bytes{'m', 'i', 'n', 'e'});
  fs::create_symlink(theirs, dir.path / nameAt(3));
  fs::create_symlink(elsewhere.path / "nothing-here", dir.path / nameAt(4));
  fs::create_directory(dir.path / nameAt(5));
  const Kept c = keep(dir.path, third);
  ASSERT_TRUE(c.ok) << c.error;
  EXPECT_EQ(c.path, (dir.path / nameAt(6)).string());

  EXPECT_EQ(readFile(dir.path / nameAt(1)), pngOf(first));
  EXPECT_EQ(readFile(dir.path / nameAt(2)), pngOf(second));
  EXPECT_EQ(readFile(dir.path / nameAt(6)), pngOf(third));
  EXPECT_EQ(readFile(theirs), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_FALSE(fs::exists(elsewhere.path / "nothing-here"));
  EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{nameAt(1), nameAt(2), nameAt(3), nameAt(4),
                                                      nameAt(5), nameAt(6)}))
      << "no temporary is left";
  EXPECT_EQ(namesIn(elsewhere.path), std::set<std::string>{"theirs.txt"});

  // The next millisecond starts without a suffix again.
  const Kept d = keep(dir.path, third, kWhen + std::chrono::milliseconds(1));
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(fs::path(d.path).filename().string(),
            keptSnapshotName(kWhen + std::chrono::milliseconds(1), 1));
}

TEST(KeepSnapshot, AFolderGivenWithItsSlashGetsNoSecondOne) {
  const TempDir dir;
  std::string path;
  std::string error;
  ASSERT_TRUE(keepSnapshot(dir.path.string() + "/", frameOf(4, 4, 0), kWhen, path, error)) << error;
  EXPECT_EQ(path, dir.path.string() + "/" + nameAt(1));
}

TEST(KeepSnapshot, AFolderThatCannotTakeItSaysWhyAndLeavesNothing) {
  const TempDir dir;
  writeFile(dir.path / "a-file", Bytes{1});
  fs::create_directory(dir.path / "read-only");
  fs::permissions(dir.path / "read-only", fs::perms::owner_read | fs::perms::owner_exec);
  struct {
    fs::path folder;
    const char* reason;
    bool asRootToo;
  } cases[] = {
      {dir.path / "missing", "No such file or directory", true},
      {dir.path / "a-file", "Not a directory", true},
      {dir.path / "read-only", "Permission denied", false},  // root may write anywhere
  };
  for (const auto& c : cases) {
    if (!c.asRootToo && geteuid() == 0) continue;
    const Kept kept = keep(c.folder, frameOf(8, 8, 0));
    EXPECT_FALSE(kept.ok) << c.folder;
    EXPECT_EQ(kept.error, c.reason) << c.folder;
  }
  EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{"a-file", "read-only"}));
  EXPECT_TRUE(namesIn(dir.path / "read-only").empty());
  fs::permissions(dir.path / "read-only", fs::perms::owner_all);
}

TEST(KeepSnapshot, EveryNameOfTheMillisecondTakenIsAFailureNotAnEndlessSearch) {
  const TempDir dir;
  writeFile(dir.path / nameAt(1), Bytes{});
  for (unsigned attempt = 2; attempt <= 1000; ++attempt) writeFile(dir.path / nameAt(attempt), {});
  const Kept kept = keep(dir.path, frameOf(1, 1, 0));
  EXPECT_FALSE(kept.ok);
  EXPECT_EQ(kept.error, "all 1000 names for " + nameAt(1) + " are taken");
  EXPECT_EQ(namesIn(dir.path).size(), 1000u);
}

// The viewer's side, on one thread as in the viewer: the kept frame is the last one drawn whole,
// taken from the window's cells, never the store; a frame joined in the middle is painted over it
// in the window, and still the one before is kept.
TEST(KeptFrame, IsTheStartWindowThenTheLastWholeFrameDrawnAndNotTheStoreAfterIt) {
  const TempDir dir;
  resetShownWindowForTest();
  clearFrameStore();
  frameStore.width = kScreenWidth;
  frameStore.height = kScreenHeight;
  const FrameStore drawn = frameOf(5, 3, 9);
  holdShownWindow(true);  // before --snapshot-dir is taken up: nothing happens
  startKeepingSnapshots(dir.path.string());
  auto keptOnSpace = [&dir]() {
    const std::set<std::string> before = namesIn(dir.path);
    keepShownFrame();
    std::set<std::string> added;
    for (const std::string& name : namesIn(dir.path))
      if (before.count(name) == 0) added.insert(name);
    EXPECT_EQ(added.size(), 1u);
    return added.empty() ? Bytes{} : readFile(dir.path / *added.begin());
  };

  // Before any frame: the new window's 320 x 240 of black (index 0).
  FrameStore black{};
  black.width = kScreenWidth;
  black.height = kScreenHeight;
  EXPECT_EQ(keptOnSpace(), pngOf(black));

  // A frame drawn, then the store overwritten by the next one half received.
  frameStore = drawn;
  holdShownWindow(true);
  frameStore = frameOf(320, 240, 77);
  EXPECT_EQ(keptOnSpace(), pngOf(drawn));

  // A frame without pixels changes nothing in the window, nor in what is kept.
  frameStore.width = 0;
  frameStore.height = 240;
  holdShownWindow(true);
  EXPECT_EQ(keptOnSpace(), pngOf(drawn));

  // A full frame, then one joined in the middle over it (twice, as after the port opened again
  // before any frame came whole): the full one is kept; the window holds the joined one.
  const FrameStore full = frameOf(320, 240, 31);
  frameStore = full;
  holdShownWindow(true);
  frameStore = frameOf(200, 100, 50);
  holdShownWindow(false);
  frameStore = frameOf(10, 10, 60);
  holdShownWindow(false);
  EXPECT_EQ(keptOnSpace(), pngOf(full));
  EXPECT_EQ(shownWindow().indices[0], frameOf(10, 10, 60).indices[0]);
  EXPECT_EQ(shownWindow().indices[199], frameOf(200, 100, 50).indices[199]);
  EXPECT_EQ(shownWindow().indices[kStoreCells - 1], full.indices[kStoreCells - 1]);

  // The next whole frame, smaller than the full one, is kept at its own size.
  const FrameStore small = frameOf(60, 40, 70);
  frameStore = small;
  holdShownWindow(true);
  EXPECT_EQ(keptOnSpace(), pngOf(small));
  clearFrameStore();
  resetShownWindowForTest();
}

}  // namespace
