#include "pictures/snapshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "pictures/bmp_writer.h"
#include "protocol/frame_decoder.h"
#include "protocol/frame_store.h"
#include "tests/support/presented_frames.h"
#include "tests/support/stream_helpers.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The store as the program starts, taken before main: frameStore is constant-initialised, so it
// is in its start state before any dynamic initialiser such as this one runs.
const FrameStore storeAtStart = frameStore;

constexpr char kName[] = "qavel_screen.bmp";
// The fixed temporary of earlier versions: what someone would plant to catch the snapshot.
constexpr char kOldTemporary[] = "qavel_screen.bmp.tmp";

// Colours chosen so that a swapped channel or a swapped row shows: 0x28 = 0xFF834D,
// 0x0A = 0x2A0278, 0x07 = 0xFFFFFF, 0x1C = 0x4D4FC0, 0x03 = 0x383838, 0x00 = 0x000000.
struct GoldenCase {
  std::string name;
  std::uint16_t width, height;
  Bytes cells;
  Bytes file;
};

std::vector<GoldenCase> goldenCases() {
  return {
      {"OneByOne", 1, 1, {0x28}, {0x42, 0x4D, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x36, 0x00, 0x00, 0x00,  // file header
                                  0x28, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                                  0x00, 0x00,  // size, w, h
                                  0x01, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00,  // planes, bits
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4D, 0x83, 0xFF, 0x00}},
      // Rows bottom-up, each of 9 pixel bytes and 3 zero bytes.
      {"ThreeByTwo",
       3,
       2,
       {0x28, 0x0A, 0x07, 0x1C, 0x03, 0x00},
       {0x42, 0x4D, 0x4E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00,
        0x28, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00,
        0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x4F,
        0x4D, 0x38, 0x38, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                // frame row 1
        0x4D, 0x83, 0xFF, 0x78, 0x02, 0x2A, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00}},  // frame row 0
      {"ZeroWidth", 0, 7, {}, {0x42, 0x4D, 0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36,
                               0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"ZeroHeight", 5, 0, {}, {0x42, 0x4D, 0x36, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36,
                                0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
}

std::unique_ptr<FrameStore> storeOf(std::uint16_t width, std::uint16_t height, const Bytes& cells) {
  auto store = std::make_unique<FrameStore>();
  for (std::uint32_t i = 0; i < kStoreCells; ++i)
    store->indices[i] = 0x07;  // white behind the frame
  std::copy(cells.begin(), cells.end(), store->indices);
  store->width = width;
  store->height = height;
  return store;
}

void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

class SnapshotGolden : public testing::TestWithParam<GoldenCase> {
 protected:
  TempDir dir;
};

TEST_P(SnapshotGolden, WritesExactBytesAndNoTemporary) {
  const GoldenCase& c = GetParam();
  const auto store = storeOf(c.width, c.height, c.cells);
  ASSERT_TRUE(writeSnapshotFile(*store, (dir.path / kName).c_str()));
  EXPECT_EQ(readFile(dir.path / kName), c.file);
  EXPECT_EQ(namesIn(dir.path), std::set<std::string>{kName});
}

INSTANTIATE_TEST_SUITE_P(Files, SnapshotGolden, testing::ValuesIn(goldenCases()),
                         [](const testing::TestParamInfo<GoldenCase>& info) {
                           return info.param.name;
                         });

TEST(Snapshot, StartUpStoreIsBlack320x240) {
  EXPECT_EQ(storeAtStart.width, 320);
  EXPECT_EQ(storeAtStart.height, 240);
  frameStore = storeAtStart;
  for (std::uint8_t& cell : frameStore.indices) cell = 0x27;
  clearFrameStore();
  EXPECT_EQ(frameStore.width, 320);
  EXPECT_EQ(frameStore.height, 240);

  TempDir dir;
  {
    WorkingDirectory cwd(dir.path);
    takeSnapshot();
    ASSERT_TRUE(writeTakenSnapshot());
  }
  const Bytes file = readFile(dir.path / kName);
  const Bytes head = {0x42, 0x4D, 0x36, 0x84, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x36, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x40, 0x01,
                      0x00, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00};
  ASSERT_EQ(file.size(), 54u + 960u * 240u);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), file.begin()));
  EXPECT_TRUE(std::all_of(file.begin() + 30, file.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(Snapshot, SecondSnapshotReplacesTheFirst) {
  TempDir dir;
  const std::string path = (dir.path / kName).string();
  ASSERT_TRUE(
      writeSnapshotFile(*storeOf(3, 2, {0x28, 0x0A, 0x07, 0x1C, 0x03, 0x00}), path.c_str()));
  ASSERT_TRUE(writeSnapshotFile(*storeOf(1, 1, {0x28}), path.c_str()));
  EXPECT_EQ(readFile(path), goldenCases()[0].file);
  EXPECT_EQ(namesIn(dir.path), std::set<std::string>{kName});
}

// A snapshot while a header arrives: the old size, the new header bytes in the first cells.
TEST(Snapshot, TakenMidHeaderUsesOldSizeAndCurrentCells) {
  resetStoreAndDecoder();
  presentedFrames.clear();
  feed(header(2, 1) + Bytes{0x28, 0x0A, 0xFF, 0x01, 0x40});
  TempDir dir;
  {
    WorkingDirectory cwd(dir.path);
    takeSnapshot();
    ASSERT_TRUE(writeTakenSnapshot());
  }
  const Bytes file = readFile(dir.path / kName);
  ASSERT_EQ(file.size(), 54u + 8u);
  EXPECT_EQ(file[18], 2);  // biWidth
  EXPECT_EQ(file[22], 1);  // biHeight
  EXPECT_EQ(Bytes(file.begin() + 54, file.end()),
            (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));  // 0x01, 0x40: black
}

// A failure is the caller's to act on: the process goes on, and the earlier file stays.
TEST(Snapshot, AFailureIsReturnedAndTheEarlierFileStays) {
  TempDir dir;
  fs::create_directory(dir.path / kName);
  frameStore.width = 3;
  frameStore.height = 2;
  WorkingDirectory cwd(dir.path);
  takeSnapshot();
  EXPECT_FALSE(writeTakenSnapshot());
  EXPECT_TRUE(fs::is_directory(dir.path / kName));
  EXPECT_EQ(namesIn(dir.path), std::set<std::string>{kName});
}

// Whatever is planted at the old fixed temporary name stays as it was and is not in the way: a
// link is not followed to its target, a FIFO does not hold the snapshot up. The snapshot runs in
// a child process with an alarm, so a snapshot that blocks ends it by a signal.
struct PlantedCase {
  std::string name;
  std::function<void(const fs::path& planted, const fs::path& victim)> plant;
};

std::vector<PlantedCase> plantedCases() {
  return {
      {"LinkToAnotherFile", [](const fs::path& planted,
                               const fs::path& victim) { fs::create_symlink(victim, planted); }},
      {"LinkToNothing",
       [](const fs::path& planted, const fs::path& victim) {
         fs::remove(victim);
         fs::create_symlink(victim, planted);
       }},
      {"Fifo", [](const fs::path& planted,
                  const fs::path&) { ASSERT_EQ(mkfifo(planted.c_str(), 0666), 0); }},
      {"Directory",
       [](const fs::path& planted, const fs::path&) { fs::create_directory(planted); }},
  };
}

void PrintTo(const PlantedCase& c, std::ostream* out) { *out << c.name; }

class SnapshotPlanted : public testing::TestWithParam<PlantedCase> {};

TEST_P(SnapshotPlanted, OldTemporaryNameIsLeftAloneAndTheSnapshotIsWritten) {
  testing::FLAGS_gtest_death_test_style = "fast";
  TempDir dir;
  TempDir elsewhere;
  const fs::path victim = elsewhere.path / "precious";
  const Bytes precious = {'k', 'e', 'e', 'p'};
  writeFile(victim, precious);
  const fs::path planted = dir.path / kOldTemporary;
  GetParam().plant(planted, victim);
  const fs::file_status plantedStatus = fs::symlink_status(planted);
  const bool victimWasThere = fs::exists(victim);
  const auto store = storeOf(3, 2, {0x28, 0x0A, 0x07, 0x1C, 0x03, 0x00});

  EXPECT_EXIT(
      {
        alarm(10);
        std::exit(writeSnapshotFile(*store, (dir.path / kName).c_str()) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "^$");

  EXPECT_EQ(readFile(dir.path / kName), goldenCases()[1].file);
  EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{kName, kOldTemporary}));
  EXPECT_EQ(fs::symlink_status(planted).type(), plantedStatus.type());
  if (fs::is_symlink(planted)) {
    EXPECT_EQ(fs::read_symlink(planted), victim);
  }
  if (victimWasThere) {
    EXPECT_EQ(readFile(victim), precious);
  } else {
    EXPECT_FALSE(fs::exists(victim));
  }
  EXPECT_EQ(namesIn(elsewhere.path),
            victimWasThere ? std::set<std::string>{"precious"} : std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Files, SnapshotPlanted, testing::ValuesIn(plantedCases()),
                         [](const testing::TestParamInfo<PlantedCase>& info) {
                           return info.param.name;
                         });

TEST(PutLittleEndian, StoresLowBytesFirstAndOnlyCountBytes) {
  std::uint8_t header[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  putLittleEndian(header, 0x11223344, 1, 4);
  putLittleEndian(header, 0xAABBCCDD, 5, 2);
  EXPECT_EQ(Bytes(header, header + 8), (Bytes{0xEE, 0x44, 0x33, 0x22, 0x11, 0xDD, 0xCC, 0xEE}));
}

}  // namespace
