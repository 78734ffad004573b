#include "files/file_output.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "pictures/snapshot.h"
#include "protocol/frame_store.h"
#include "tests/platform/ordinary_user.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Content that shows a lost, doubled or reordered block: every byte differs from its neighbours.
Bytes contentOf(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return bytes;
}

// Puts the content in pieces of the given sizes, in turn, until it is all in the sink.
ContentWriter inPieces(const Bytes& content, std::vector<std::size_t> pieces = {4096}) {
  return [&content, pieces](ByteSink& sink) {
    std::size_t at = 0;
    for (std::size_t i = 0; at < content.size(); ++i) {
      const std::size_t piece = std::min(pieces[i % pieces.size()], content.size() - at);
      putBytes(sink, content.data() + at, piece);
      at += piece;
    }
  };
}

TEST(ByteSink, AFailedWriteDropsEveryLaterByte) {
  struct Counting {
    std::size_t calls = 0, bytes = 0;
  } counting;
  ByteSink sink;
  sink.context = &counting;
  sink.write = [](void* context, const std::uint8_t*, std::size_t count) {
    auto& c = *static_cast<Counting*>(context);
    ++c.calls;
    c.bytes += count;
    return c.calls < 2;
  };
  const std::uint8_t bytes[3] = {1, 2, 3};
  putBytes(sink, bytes, 3);
  EXPECT_FALSE(sink.failed);
  putBytes(sink, bytes, 2);
  EXPECT_TRUE(sink.failed);
  putBytes(sink, bytes, 1);
  EXPECT_EQ(counting.calls, 2u);
  EXPECT_EQ(counting.bytes, 5u);
}

// Pieces smaller than, equal to and larger than the file's write-behind block, and none at all.
TEST(ReplaceFile, WritesEveryByteWhateverThePieces) {
  const std::vector<std::pair<std::size_t, std::vector<std::size_t>>> cases = {
      {0, {1}},         {1, {1}},         {54, {54}},          {100000, {1, 7}},
      {16384, {16384}}, {16385, {16384}}, {230454, {54, 960}}, {200000, {40000, 3, 16383}},
  };
  TempDir dir;
  const fs::path path = dir.path / "picture";
  for (const auto& [size, pieces] : cases) {
    const Bytes content = contentOf(size, static_cast<std::uint8_t>(size));
    ASSERT_TRUE(replaceFile(path.c_str(), inPieces(content, pieces))) << size;
    EXPECT_EQ(readFile(path), content) << size << " bytes";
    EXPECT_EQ(namesIn(dir.path), std::set<std::string>{"picture"});
  }
}

TEST(ReplaceFile, ReplacesAFileOrTheLinkItselfNeverTheLinksTarget) {
  TempDir dir, elsewhere;
  const fs::path path = dir.path / "picture";
  const Bytes first = contentOf(300, 1), second = contentOf(200, 2), precious = contentOf(9, 3);
  ASSERT_TRUE(replaceFile(path.c_str(), inPieces(first)));
  ASSERT_TRUE(replaceFile(path.c_str(), inPieces(second)));
  EXPECT_EQ(readFile(path), second);

  fs::remove(path);
  writeFile(elsewhere.path / "precious", precious);
  fs::create_symlink(elsewhere.path / "precious", path);
  ASSERT_TRUE(replaceFile(path.c_str(), inPieces(first)));
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(readFile(path), first);
  EXPECT_EQ(readFile(elsewhere.path / "precious"), precious);
  EXPECT_EQ(namesIn(dir.path), std::set<std::string>{"picture"});
}

// A file replaced keeps who may read and write it, as a file opened for writing and emptied
// would: a snapshot kept private stays private. A new name gets what any new file of the user gets.
TEST(ReplaceFile, TheNewFileHasThePermissionsOfTheFileItReplaces) {
  const mode_t umaskBefore = ::umask(022);
  TempDir dir;
  const fs::path path = dir.path / "picture";
  ASSERT_TRUE(replaceFile(path.c_str(), inPieces(contentOf(10, 1))));
  const auto modeOf = [](const fs::path& at) { return unsigned(fs::status(at).permissions()); };
  EXPECT_EQ(modeOf(path), 0644u);
  for (const unsigned mode : {0600u, 0640u, 0664u}) {
    fs::permissions(path, fs::perms(mode));
    ASSERT_TRUE(replaceFile(path.c_str(), inPieces(contentOf(10, 2))));
    EXPECT_EQ(modeOf(path), mode);
  }
  ::umask(umaskBefore);
}

// Replacing a file the user may not write (a snapshot made read-only to keep it, another user's
// file in the user's folder) is refused, as opening it for writing would be: it stays as it was.
// Run as an ordinary user in a child process (root may write any file, and does).
TEST(ReplaceFile, AFileTheUserMayNotWriteIsKept) {
  TempDir dir;
  const fs::path path = dir.path / "picture";
  const Bytes earlier = contentOf(3, 7);
  struct Case {
    const char* name;
    bool ours;  // the user's own file; else root's
  };
  for (const Case& c : {Case{"own, read-only", true}, Case{"root's", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    writeFile(path, earlier);
    fs::permissions(path, c.ours ? fs::perms(0444) : fs::perms(0644));
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(dir.path.c_str(), 65534, 65534), 0);
      if (c.ours) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
      }
    } else if (!c.ours) {
      continue;  // no other user's file can be made here
    }
    const int replaced = platform_test::asOrdinaryUser(
        [&] { return replaceFile(path.c_str(), inPieces(contentOf(100, 8))) ? 1 : 0; });
    EXPECT_EQ(replaced, 0);
    EXPECT_EQ(readFile(path), earlier);
    EXPECT_EQ(namesIn(dir.path), std::set<std::string>{"picture"});
  }
}

// Sets a file's chattr flags to flags (FS_IMMUTABLE_FL, FS_APPEND_FL or none); false where the
// file system or this process (without CAP_LINUX_IMMUTABLE) cannot.
bool setKeptFlags(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  int current = 0;
  bool set = ::ioctl(fd, FS_IOC_GETFLAGS, &current) == 0;
  if (set) {
    current = (current & ~(FS_IMMUTABLE_FL | FS_APPEND_FL)) | flags;
    set = ::ioctl(fd, FS_IOC_SETFLAGS, &current) == 0;
  }
  ::close(fd);
  return set;
}

// What an ordinary user may find at the name of a file about to replace it in a folder of their
// own: the rule by which the viewer's snapshot keeps a file and the capture refuses an output
// before it starts. A link is replaced itself, whatever it points to.
struct AtTheName {
  const char* name;
  std::function<bool(const fs::path& at, const fs::path& elsewhere)> place;  // false: skip
  int refusal;
};

std::vector<AtTheName> atTheName() {
  const bool root = ::geteuid() == 0;
  const auto ownFile = [root](const fs::path& at, mode_t mode) {
    writeFile(at, contentOf(3, 7));
    fs::permissions(at, fs::perms(mode));
    return !root || ::chown(at.c_str(), 65534, 65534) == 0;
  };
  const auto keptFile = [ownFile](int flags) {
    return [ownFile, flags](const fs::path& at, const fs::path&) {
      return ownFile(at, 0644) && setKeptFlags(at, flags);
    };
  };
  return {
      {"nothing", [](const fs::path&, const fs::path&) { return true; }, 0},
      {"own file", [ownFile](const fs::path& at, const fs::path&) { return ownFile(at, 0644); }, 0},
      {"link to root's file",
       [root](const fs::path& at, const fs::path& elsewhere) {
         writeFile(elsewhere / "theirs", contentOf(3, 7));
         fs::create_symlink(elsewhere / "theirs", at);
         return root;
       },
       0},
      {"folder", [](const fs::path& at, const fs::path&) { return fs::create_directory(at); },
       EISDIR},
      {"own read-only file",
       [ownFile](const fs::path& at, const fs::path&) { return ownFile(at, 0444); }, EACCES},
      {"root's file",
       [root](const fs::path& at, const fs::path&) {
         writeFile(at, contentOf(3, 7));
         return root;
       },
       EACCES},
      {"own immutable file", keptFile(FS_IMMUTABLE_FL), EPERM},
      {"own append-only file", keptFile(FS_APPEND_FL), EPERM},
      // Root's file that anyone may write, in a folder of root's open to all with the sticky bit
      // (as /tmp): only its owner may replace it there.
      {"root's writable file in a sticky folder",
       [root](const fs::path& at, const fs::path&) {
         writeFile(at, contentOf(3, 7));
         fs::permissions(at, fs::perms(0666));
         return root && ::chown(at.parent_path().c_str(), 0, 0) == 0 &&
                ::chmod(at.parent_path().c_str(), 01777) == 0;
       },
       EPERM},
      {"own file in a sticky folder",
       [root, ownFile](const fs::path& at, const fs::path&) {
         return ownFile(at, 0644) && root && ::chown(at.parent_path().c_str(), 0, 0) == 0 &&
                ::chmod(at.parent_path().c_str(), 01777) == 0;
       },
       0},
      // A file mounted over the name (a bind mount) may be written, but not replaced.
      {"file mounted at the name",
       [ownFile](const fs::path& at, const fs::path& elsewhere) {
         writeFile(elsewhere / "mounted", contentOf(3, 7));
         return ownFile(at, 0644) && ::mount((elsewhere / "mounted").c_str(), at.c_str(), nullptr,
                                             MS_BIND, nullptr) == 0;
       },
       EBUSY},
      // An append-only folder takes new files but lets none be renamed or removed.
      {"nothing, in an append-only folder",
       [](const fs::path& at, const fs::path&) {
         return setKeptFlags(at.parent_path(), FS_APPEND_FL);
       },
       EPERM},
  };
}

TEST(ReplaceRefusal, RefusesAFolderAndAFileTheUserMayNotWriteOrTheSystemKeeps) {
  for (const AtTheName& c : atTheName()) {
    SCOPED_TRACE(c.name);
    TempDir dir, elsewhere;
    const fs::path path = dir.path / "picture";
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(dir.path.c_str(), 65534, 65534), 0);
    }
    if (!c.place(path, elsewhere.path)) {
      std::printf("[ SKIPPED  ] %s: cannot be made here (not root, or no chattr)\n", c.name);
      setKeptFlags(path, 0);
      continue;
    }
    const bool there = fs::symlink_status(path).type() != fs::file_type::not_found;
    const auto before =
        there && fs::is_regular_file(fs::symlink_status(path)) ? readFile(path) : Bytes{};
    // The check and the replacing itself agree: 0 from the check, 1 more when replaceFile fails.
    const int result = platform_test::asOrdinaryUser([&path] {
      bool occupied = false;
      const int refusal = replaceRefusal(path.c_str(), &occupied);
      const bool replaced = replaceFile(path.c_str(), inPieces(contentOf(100, 8)));
      return refusal * 4 + (occupied ? 2 : 0) + (replaced == (refusal == 0) ? 0 : 1);
    });
    setKeptFlags(path, 0);
    setKeptFlags(dir.path, 0);
    ::umount2(path.c_str(), MNT_DETACH);  // a file mounted there
    EXPECT_EQ(result / 4, c.refusal);
    EXPECT_EQ((result & 2) != 0, there) << "occupied";
    EXPECT_EQ(result & 1, 0) << "replaceFile does as the check says";
    if (c.refusal != 0) {
      EXPECT_EQ(namesIn(dir.path),
                there ? std::set<std::string>{"picture"} : std::set<std::string>{});
      if (!fs::is_directory(path)) {
        EXPECT_EQ(readFile(path), before);
      }
    }
  }
}

// Any name that the folder takes works, however little room it leaves beside it: the
// temporary's name is cut to fit the folder's longest name, never inside a character, and stays
// beside the target, for every way of writing (the viewer's snapshot, its kept PNGs, the capture's
// pictures and GIFs).
std::string repeated(const std::string& text, std::size_t times) {
  std::string all;
  for (std::size_t i = 0; i < times; ++i) all += text;
  return all;
}

// The temporary beside name, in a folder that holds nothing else: checks that it fits.
void expectTemporaryFits(const fs::path& folder, const std::string& name, std::size_t longest) {
  const std::set<std::string> names = namesIn(folder);
  ASSERT_EQ(names.size(), 1u);
  const std::string temporary = *names.begin();
  SCOPED_TRACE(temporary);
  constexpr std::size_t kSuffix = 11;  // ".abcdef.tmp"
  ASSERT_LE(temporary.size(), longest);
  ASSERT_GT(temporary.size(), kSuffix);
  EXPECT_EQ(temporary.substr(temporary.size() - 4), ".tmp");
  const std::string kept = temporary.substr(0, temporary.size() - kSuffix);
  EXPECT_EQ(name.compare(0, kept.size(), kept), 0) << "the name's beginning";
  if (name.size() + kSuffix <= longest) {
    EXPECT_EQ(kept, name) << "cut only when needed";
  } else {
    EXPECT_GE(kept.size() + kSuffix, longest - 3) << "cut no more than a character needs";
    EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80) << "a whole character";
  }
}

// Each way of writing at path: the content is there and nothing else is in its folder.
void expectEveryWayWorks(const fs::path& path, std::size_t longest) {
  const fs::path folder = path.parent_path();
  const std::string name = path.filename().string();
  const Bytes content = contentOf(40000, 5);
  {
    OutputFile out;
    ASSERT_TRUE(out.begin(path.c_str())) << std::strerror(out.error());
    expectTemporaryFits(folder, name, longest);
    putBytes(out.sink(), content.data(), content.size());
    ASSERT_EQ(out.publish(true), SaveResult::kSaved) << std::strerror(out.error());
    EXPECT_EQ(readFile(path), content);
  }
  int error = 0;
  EXPECT_TRUE(replaceFile(path.c_str(), inPieces(contentOf(300, 6)), &error))
      << std::strerror(error);
  EXPECT_EQ(readFile(path), contentOf(300, 6));
  EXPECT_EQ(createNewFile(path.c_str(), inPieces(content)), SaveResult::kExists);
  fs::remove(path);
  EXPECT_EQ(createNewFile(path.c_str(), inPieces(content), &error), SaveResult::kSaved)
      << std::strerror(error);
  EXPECT_EQ(readFile(path), content);
  static FrameStore frame{};
  frame.width = 3;
  frame.height = 2;
  EXPECT_TRUE(writeSnapshotFile(frame, path.c_str()));
  EXPECT_EQ(readFile(path).at(0), 'B') << "the BMP";
  EXPECT_EQ(namesIn(folder), std::set<std::string>{name});
  fs::remove(path);
}

TEST(TemporaryName, ANameAsLongAsTheFolderTakesWorks) {
  TempDir dir;
  std::vector<std::string> names;
  for (std::size_t length = 241; length <= NAME_MAX; ++length) {
    names.push_back(std::string(length - 4, 'n') + ".gif");
  }
  // "é" is two bytes: cutting a 255-byte name by 11 would fall inside one.
  names.push_back("a" + repeated("\xC3\xA9", 125) + ".gif");
  names.push_back(repeated("\xE2\x82\xAC", 83) + "ab.png");  // "€", three bytes
  for (const std::string& name : names) {
    SCOPED_TRACE(std::to_string(name.size()) + " bytes");
    expectEveryWayWorks(dir.path / name, NAME_MAX);
  }
}

TEST(TemporaryName, APathAsLongAsTheSystemTakesWorks) {
  TempDir dir;
  fs::path folder = dir.path;
  const std::size_t longestPath = PATH_MAX - 1;
  for (;;) {
    const std::size_t rest = longestPath - folder.native().size() - 1;  // for the name
    if (rest <= 200) break;
    folder /= std::string(std::min<std::size_t>(NAME_MAX, rest - 1 - 40), 'd');
  }
  fs::create_directories(folder);
  const std::size_t length = longestPath - folder.native().size() - 1;
  for (const std::size_t shorter : {std::size_t{0}, std::size_t{5}}) {
    const fs::path path = folder / (std::string(length - shorter - 4, 'p') + ".png");
    SCOPED_TRACE(std::to_string(path.native().size()) + " bytes of path");
    ASSERT_EQ(path.native().size() + shorter, longestPath);
    expectEveryWayWorks(path, length);
  }
}

// A file grown over a run that cannot take its name at the end (what is there may not be
// replaced, whatever happened since it was begun) stays, whole as at its last mark, under its
// temporary name, which leftBehind gives: it may hold the frames of hours. The target stays too.
TEST(OutputFile, AWholeFileThatCannotTakeItsNameStaysUnderItsTemporaryName) {
  const Bytes content = contentOf(50000, 4), after = contentOf(900, 5);
  const std::uint8_t tail[] = {0x3B};
  for (const AtTheName& c : atTheName()) {
    if (c.refusal == 0) continue;
    SCOPED_TRACE(c.name);
    TempDir dir, elsewhere;
    const fs::path path = dir.path / "clip";
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(dir.path.c_str(), 65534, 65534), 0);
    }
    if (!c.place(path, elsewhere.path) || folderRefusal(path.c_str()) != 0) {
      // A folder that would keep every temporary refuses the file before it begins.
      setKeptFlags(path, 0);
      setKeptFlags(dir.path, 0);
      continue;
    }
    const int result = platform_test::asOrdinaryUser([&] {
      OutputFile out;
      if (!out.begin(path.c_str())) return 1;
      putBytes(out.sink(), content.data(), content.size());
      if (!out.markWhole(tail, 1)) return 2;
      putBytes(out.sink(), after.data(), after.size());
      if (out.publishLastWhole(true) != SaveResult::kFailed) return 3;
      if (!out.leftWhole() || out.leftBehind().rfind(path.string() + ".", 0) != 0) return 4;
      out.discard();  // as its owner's end does: it stays all the same
      return 0;
    });
    setKeptFlags(path, 0);
    ::umount2(path.c_str(), MNT_DETACH);
    EXPECT_EQ(result, 0);
    std::set<std::string> names = namesIn(dir.path);
    ASSERT_EQ(names.size(), 2u);
    names.erase("clip");
    ASSERT_EQ(names.size(), 1u);
    Bytes wanted = content;
    wanted.push_back(0x3B);
    EXPECT_EQ(readFile(dir.path / *names.begin()), wanted);
  }
}

// What may already be at the name, and whether it is still there unchanged afterwards.
struct Occupant {
  std::string name;
  std::function<void(const fs::path& at, const fs::path& elsewhere)> place;
};

std::vector<Occupant> occupants() {
  return {
      {"File", [](const fs::path& at, const fs::path&) { writeFile(at, contentOf(5, 9)); }},
      {"LinkToAFile",
       [](const fs::path& at, const fs::path& elsewhere) {
         writeFile(elsewhere / "target", contentOf(5, 9));
         fs::create_symlink(elsewhere / "target", at);
       }},
      {"LinkToNothing",
       [](const fs::path& at, const fs::path& elsewhere) {
         fs::create_symlink(elsewhere / "target", at);
       }},
      {"Directory", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
  };
}

void PrintTo(const Occupant& o, std::ostream* out) { *out << o.name; }

class CreateNewFileOccupied : public testing::TestWithParam<Occupant> {};

TEST_P(CreateNewFileOccupied, ReportsExistsAndChangesNothing) {
  TempDir dir, elsewhere;
  const fs::path path = dir.path / "picture";
  GetParam().place(path, elsewhere.path);
  const fs::file_status before = fs::symlink_status(path);
  const std::set<std::string> elsewhereBefore = namesIn(elsewhere.path);
  const Bytes content = contentOf(1000, 4);

  EXPECT_EQ(createNewFile(path.c_str(), inPieces(content)), SaveResult::kExists);

  EXPECT_EQ(fs::symlink_status(path).type(), before.type());
  if (fs::is_regular_file(fs::symlink_status(path))) {
    EXPECT_EQ(readFile(path), contentOf(5, 9));
  }
  if (fs::exists(elsewhere.path / "target")) {
    EXPECT_EQ(readFile(elsewhere.path / "target"), contentOf(5, 9));
  }
  EXPECT_EQ(namesIn(elsewhere.path), elsewhereBefore);
  EXPECT_EQ(namesIn(dir.path), std::set<std::string>{"picture"});
}

INSTANTIATE_TEST_SUITE_P(Names, CreateNewFileOccupied, testing::ValuesIn(occupants()),
                         [](const testing::TestParamInfo<Occupant>& info) {
                           return info.param.name;
                         });

TEST(CreateNewFile, PublishesUnderAFreeNameSoACallerCanTryTheNext) {
  TempDir dir;
  const Bytes first = contentOf(700, 5), second = contentOf(800, 6);
  ASSERT_EQ(createNewFile((dir.path / "shot-1").c_str(), inPieces(first)), SaveResult::kSaved);
  ASSERT_EQ(createNewFile((dir.path / "shot-1").c_str(), inPieces(second)), SaveResult::kExists);
  ASSERT_EQ(createNewFile((dir.path / "shot-2").c_str(), inPieces(second)), SaveResult::kSaved);
  EXPECT_EQ(readFile(dir.path / "shot-1"), first);
  EXPECT_EQ(readFile(dir.path / "shot-2"), second);
  EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{"shot-1", "shot-2"}));
}

// Failures, each in a child process (a file size limit stays with the process that sets it):
// both ways of writing fail, an earlier file is kept and nothing is left in the folder.
struct WriteFailure {
  std::string name;
  std::function<void(const fs::path& dir)> arrange;  // in this process
  std::function<void()> inChild;                     // before the write
  std::size_t size;
};

void limitFileSize(rlim_t bytes) {
  signal(SIGXFSZ, SIG_IGN);  // a failing write then returns EFBIG instead of killing us
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &limit);
}

std::vector<WriteFailure> writeFailures() {
  const auto nothing = [] {};
  return {
      {"FirstBlockTooLarge", [](const fs::path&) {}, [] { limitFileSize(0); }, 10},
      {"LaterBlockTooLarge", [](const fs::path&) {}, [] { limitFileSize(40000); }, 100000},
      {"FolderIsGone", [](const fs::path& dir) { fs::remove_all(dir / "sub"); }, nothing, 10},
  };
}

void PrintTo(const WriteFailure& f, std::ostream* out) { *out << f.name; }

class FileWriteFailure : public testing::TestWithParam<WriteFailure> {};

TEST_P(FileWriteFailure, FailsKeepsTheEarlierFileAndLeavesNothing) {
  testing::FLAGS_gtest_death_test_style = "fast";
  const WriteFailure& f = GetParam();
  const Bytes earlier = contentOf(3, 7), content = contentOf(f.size, 8);
  for (bool replace : {true, false}) {
    TempDir dir;
    fs::create_directory(dir.path / "sub");
    const fs::path path = dir.path / "sub" / (replace ? "picture" : "picture-1");
    if (replace) writeFile(path, earlier);
    f.arrange(dir.path);
    const std::set<std::string> before =
        fs::exists(dir.path / "sub") ? namesIn(dir.path / "sub") : std::set<std::string>{};
    EXPECT_EXIT(
        {
          f.inChild();
          const bool failed =
              replace ? !replaceFile(path.c_str(), inPieces(content))
                      : createNewFile(path.c_str(), inPieces(content)) == SaveResult::kFailed;
          std::_Exit(failed ? 3 : 0);
        },
        testing::ExitedWithCode(3), "")
        << (replace ? "replaceFile" : "createNewFile");
    if (fs::exists(dir.path / "sub")) {
      EXPECT_EQ(namesIn(dir.path / "sub"), before);
      if (replace) {
        EXPECT_EQ(readFile(path), earlier);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FileWriteFailure, testing::ValuesIn(writeFailures()),
                         [](const testing::TestParamInfo<WriteFailure>& info) {
                           return info.param.name;
                         });

// A file whole at marks along the way (a GIF after each frame): what comes after the last mark
// (a frame that failed part way) is cut off, and the mark's tail (the trailer), which the later
// bytes overwrote, is put back.
TEST(OutputFile, PublishesTheFileAsItStoodAtTheLastMarkWhateverFailedSince) {
  testing::FLAGS_gtest_death_test_style = "fast";
  const Bytes first = contentOf(5000, 1), second = contentOf(30000, 2), third = contentOf(70000, 3);
  const std::uint8_t tail[] = {0x3B};
  struct Case {
    const char* name;
    rlim_t limit;      // the file size limit of the run
    bool laterFails;   // whether the bytes after the last mark fail to reach the file
    std::size_t kept;  // bytes of content before the last tail
  };
  const Case cases[] = {
      {"all written", RLIM_INFINITY, false, first.size() + second.size()},
      {"the third part fails", 50000, true, first.size() + second.size()},
      {"the second part fails", 20000, true, first.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path / "clip";
    writeFile(path, contentOf(3, 9));
    EXPECT_EXIT(
        {
          if (c.limit != RLIM_INFINITY) limitFileSize(c.limit);
          OutputFile out;
          if (!out.begin(path.c_str())) std::_Exit(1);
          putBytes(out.sink(), first.data(), first.size());
          if (!out.markWhole(tail, 1)) std::_Exit(2);
          putBytes(out.sink(), second.data(), second.size());
          const bool secondMarked = out.markWhole(tail, 1);
          putBytes(out.sink(), third.data(), third.size());
          const bool thirdMarked = secondMarked && out.markWhole(tail, 1);
          if (thirdMarked == c.laterFails) std::_Exit(3);
          if (out.publishLastWhole(true) != SaveResult::kSaved) std::_Exit(4);
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    Bytes wanted(first);
    if (c.kept > first.size()) wanted.insert(wanted.end(), second.begin(), second.end());
    if (!c.laterFails) wanted.insert(wanted.end(), third.begin(), third.end());
    wanted.push_back(0x3B);
    EXPECT_EQ(readFile(path), wanted);
    EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{"clip"}));
  }
}

// Several processes at once, as several programs in one folder would be; a pipe lets them all
// start together. Returns each child's exit status.
std::vector<int> inProcesses(int count, const std::function<int(int child)>& work) {
  int start[2];
  EXPECT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int child = 0; child < count; ++child) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(start[1]);
      char go;
      if (read(start[0], &go, 1) != 0) _exit(99);  // the parent's close is the start
      _exit(work(child));
    }
    children.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  std::vector<int> statuses;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
  return statuses;
}

TEST(ReplaceFile, ProcessesReplacingOneFileAtOnceAllSucceedAndLeaveOneWholeFile) {
  TempDir dir;
  const fs::path path = dir.path / "picture";
  constexpr int kProcesses = 4;
  std::vector<Bytes> contents;
  for (int i = 0; i < kProcesses; ++i) contents.push_back(contentOf(20000 + 3000 * i, i));
  const std::vector<int> statuses = inProcesses(kProcesses, [&](int child) {
    for (int round = 0; round < 300; ++round) {
      if (!replaceFile(path.c_str(), inPieces(contents[child], {960}))) return 1;
    }
    return 0;
  });
  EXPECT_EQ(statuses, std::vector<int>(kProcesses, 0));
  const Bytes last = readFile(path);
  EXPECT_NE(std::find(contents.begin(), contents.end(), last), contents.end());
  EXPECT_EQ(namesIn(dir.path), std::set<std::string>{"picture"});
}

TEST(CreateNewFile, ProcessesRacingForOneNameLeaveOneWinnerAndItsWholeFile) {
  constexpr int kProcesses = 6;
  std::vector<Bytes> contents;
  for (int i = 0; i < kProcesses; ++i) contents.push_back(contentOf(5000 + 100 * i, i));
  for (int round = 0; round < 20; ++round) {
    TempDir dir;
    const fs::path path = dir.path / "picture";
    const std::vector<int> statuses = inProcesses(kProcesses, [&](int child) {
      switch (createNewFile(path.c_str(), inPieces(contents[child], {1000}))) {
        case SaveResult::kSaved:
          return 10 + child;
        case SaveResult::kExists:
          return 2;
        case SaveResult::kFailed:
          return 1;
      }
      return 1;
    });
    int winners = 0;
    for (int child = 0; child < kProcesses; ++child) {
      if (statuses[child] == 10 + child) {
        ++winners;
        EXPECT_EQ(readFile(path), contents[child]);
      } else {
        EXPECT_EQ(statuses[child], 2) << "round " << round << ", process " << child;
      }
    }
    EXPECT_EQ(winners, 1) << "round " << round;
    EXPECT_EQ(namesIn(dir.path), std::set<std::string>{"picture"});
  }
}

}  // namespace
