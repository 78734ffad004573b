// The viewer's snapshot that cannot be written ends the viewer: status 1, no message, the earlier
// snapshot kept.
#include "app/snapshot.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "protocol/frame_store.h"
#include "tests/support/stream_helpers.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr char kName[] = "qavel_screen.bmp";

// Failures run saveSnapshot in a child process, which must end with status 1 and print nothing;
// the earlier snapshot stays byte for byte and nothing else is left in the folder. The tests run
// as root, so the failures come from the file system's shape and from a file size limit rather
// than from permissions.
struct FailureCase {
  std::string name;
  std::function<void(const fs::path& dir)> arrange;  // in this process, before the child
  std::function<void(const fs::path& dir)> inChild;  // in the child, before saveSnapshot
  std::uint16_t width, height;
};

const Bytes kEarlierSnapshot = {'B', 'M', 'e', 'a', 'r', 'l', 'i', 'e', 'r'};

void limitFileSize(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);  // a failing write then returns EFBIG instead of killing us
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

std::vector<FailureCase> failureCases() {
  const auto nothing = [](const fs::path&) {};
  return {
      {"WorkingDirectoryIsGone", nothing,
       [](const fs::path& dir) {
         fs::create_directory(dir / "gone");
         fs::current_path(dir / "gone");
         fs::remove(dir / "gone");
       },
       3, 2},
      // The whole file fits one write, the last one.
      {"LastWriteFailsUnderFileSizeLimit", nothing, [](const fs::path&) { limitFileSize(0); }, 1,
       1},
      {"WriteFailsUnderFileSizeLimit", nothing, [](const fs::path&) { limitFileSize(4096); }, 320,
       240},
      {"TargetIsADirectory",
       [](const fs::path& dir) {
         fs::remove(dir / kName);
         fs::create_directory(dir / kName);
         writeFile(dir / kName / "inside", kEarlierSnapshot);
       },
       nothing, 3, 2},
  };
}

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SnapshotFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(SnapshotFailure, EndsWithStatusOneKeepsEarlierSnapshotAndLeavesNothingBehind) {
  testing::FLAGS_gtest_death_test_style = "fast";
  const FailureCase& c = GetParam();
  TempDir dir;
  writeFile(dir.path / kName, kEarlierSnapshot);
  c.arrange(dir.path);
  const std::set<std::string> namesBefore = namesIn(dir.path);
  frameStore.width = c.width;
  frameStore.height = c.height;

  EXPECT_EXIT(
      {
        fs::current_path(dir.path);
        c.inChild(dir.path);
        saveSnapshot();
        std::exit(0);
      },
      testing::ExitedWithCode(1), "^$");

  if (fs::is_directory(dir.path / kName)) {
    EXPECT_EQ(readFile(dir.path / kName / "inside"), kEarlierSnapshot);
    EXPECT_EQ(namesIn(dir.path / kName), std::set<std::string>{"inside"});
  } else {
    EXPECT_EQ(readFile(dir.path / kName), kEarlierSnapshot);
  }
  EXPECT_EQ(namesIn(dir.path), namesBefore);
}

INSTANTIATE_TEST_SUITE_P(Files, SnapshotFailure, testing::ValuesIn(failureCases()),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           return info.param.name;
                         });

}  // namespace
