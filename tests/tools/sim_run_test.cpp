// The qavel-sim program itself, writing into a file: the exact bytes of what it sends.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

#include "tests/tools/picture_files.h"
#include "tests/tools/sim_test_files.h"
#include "tools/qavel-sim/colour_map.h"
#include "tools/qavel-sim/frame.h"
#include "tools/qavel-sim/image_file.h"
#include "tools/qavel-sim/options.h"

namespace {

int runSim(const std::string& args) {
  const std::string command = std::string(QAVEL_SIM_PATH) + " " + args + " 2>/dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::uint8_t> concat(const std::vector<qsim::Frame>& frames) {
  std::vector<std::uint8_t> out;
  for (const auto& f : frames) {
    const auto bytes = qsim::encodeFrame(f);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

struct RunCase {
  std::string args;
  std::vector<qsim::Frame> expected;
};

TEST(SimProgram, WritesExactlyTheFramesAskedFor) {
  const RunCase cases[] = {
      {"--pattern counter --size 24x10 --count 3",
       {qsim::counterPattern(0, 24, 10), qsim::counterPattern(1, 24, 10),
        qsim::counterPattern(2, 24, 10)}},
      {"--pattern palette --once", {qsim::palettePattern(320, 240)}},
      {"--pattern bars --size 16x8 --count 2 --pause 1",
       {qsim::barsPattern(0, 16, 8), qsim::barsPattern(1, 16, 8)}},
      {"--size 40x30 --count 4",
       {qsim::palettePattern(40, 30), qsim::barsPattern(0, 40, 30), qsim::counterPattern(2, 40, 30),
        qsim::palettePattern(40, 30)}},
  };
  TempDir dir;
  for (const RunCase& c : cases) {
    const std::string out = dir.path("out.bin");
    ASSERT_EQ(runSim("--fast --output " + out + " " + c.args), 0) << c.args;
    EXPECT_EQ(readFileBytes(out), concat(c.expected)) << c.args;
  }
}

TEST(SimProgram, SendsThePatternOfSizesOnePassOnce) {
  TempDir dir;
  ASSERT_EQ(runSim("--fast --output " + dir.path("out.bin") + " --pattern sizes --once"), 0);
  std::vector<qsim::Frame> expected;
  for (std::size_t i = 0; i < qsim::sizesPatternList().size(); ++i) {
    expected.push_back(qsim::patternFrame(qsim::Pattern::Sizes, i, 0, 0));
  }
  EXPECT_EQ(readFileBytes(dir.path("out.bin")), concat(expected));
}

TEST(SimProgram, SendsPicturesInOrderMappedToThePalette) {
  TempDir dir;
  // Two pictures: 2 x 1 red-then-blue and 1 x 2 blue-over-red.
  const std::string a = dir.path("a.bmp"), b = dir.path("b.bmp");
  for (const auto& [path, w, h] : {std::tuple<std::string, int, int>{a, 2, 1}, {b, 1, 2}}) {
    SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 24, 0xFF0000, 0xFF00, 0xFF, 0);
    ASSERT_NE(s, nullptr);
    SDL_Rect first{0, 0, 1, 1},
        second{static_cast<Sint16>(w - 1), static_cast<Sint16>(h - 1), 1, 1};
    const bool redFirst = (path == a);
    SDL_FillRect(s, &first,
                 redFirst ? SDL_MapRGB(s->format, 0xA1, 0x33, 0x0E)
                          : SDL_MapRGB(s->format, 0x12, 0x13, 0xA8));
    SDL_FillRect(s, &second,
                 redFirst ? SDL_MapRGB(s->format, 0x12, 0x13, 0xA8)
                          : SDL_MapRGB(s->format, 0xA1, 0x33, 0x0E));
    ASSERT_EQ(SDL_SaveBMP(s, path.c_str()), 0);
    SDL_FreeSurface(s);
  }
  ASSERT_EQ(runSim("--fast --output " + dir.path("out.bin") + " --count 3 " + a + " " + b), 0);
  EXPECT_EQ(readFileBytes(dir.path("out.bin")),
            (std::vector<std::uint8_t>{0, 2, 0, 1, 0xBB, 0x1B, 0xFF,  //
                                       0, 1, 0, 2, 0x1B, 0xBB, 0xFF,  //
                                       0, 2, 0, 1, 0xBB, 0x1B, 0xFF}));
}

// The program's status, stdout and stderr.
struct Output {
  int status = -1;
  std::string out, err;
};

// stdoutTo: where stdout goes instead of being kept ("/dev/full").
Output runSimCapturing(const std::string& args, const std::string& stdoutTo = "") {
  TempDir dir;
  const std::string command = std::string(QAVEL_SIM_PATH) + " " + args + " >" +
                              (stdoutTo.empty() ? dir.path("out") : stdoutTo) + " 2>" +
                              dir.path("err");
  const int status = std::system(command.c_str());
  Output o;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto out = readFileBytes(dir.path("out")), err = readFileBytes(dir.path("err"));
  o.out.assign(out.begin(), out.end());
  o.err.assign(err.begin(), err.end());
  return o;
}

TEST(SimProgram, HelpAndVersionGoToStdoutWithStatus0) {
  struct Case {
    std::string args;
    std::string expected;
  } cases[] = {
      {"--help", qsim::helpText()},
      {"-h", qsim::helpText()},
      {"--version", qsim::versionText()},
      {"--once --version --count 3", qsim::versionText()},
  };
  for (const Case& c : cases) {
    const Output o = runSimCapturing(c.args);
    EXPECT_EQ(o.status, 0) << c.args;
    EXPECT_EQ(o.out, c.expected) << c.args;
    EXPECT_EQ(o.err, "") << c.args;
  }
  // A help that cannot be written is an error, said on stderr.
  const Output full = runSimCapturing("--help", "/dev/full");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "qavel-sim: cannot write to standard output: No space left on device\n");
}

// ---- pictures too large to hold ----

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

struct PictureRun {
  int status = -1;  // -1: ended by a signal
  std::string err;
  long peakKiB = 0;  // largest resident set
};

// Sends one picture into /dev/null, in a child whose address space is capped at 256 MiB (but not
// under ASan, which reserves terabytes of it at start), and measures its peak memory.
PictureRun sendPicture(const std::string& picture) {
  TempDir dir;
  const std::string errPath = dir.path("err");
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(err, 2);
    if (!kAddressSanitizer) {
      const rlimit limit{256u << 20, 256u << 20};
      setrlimit(RLIMIT_AS, &limit);
    }
    execl(QAVEL_SIM_PATH, QAVEL_SIM_PATH, "--output", "/dev/null", "--fast", "--once",
          picture.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  PictureRun run;
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peakKiB = usage.ru_maxrss;
  const auto err = readFileBytes(errPath);
  run.err.assign(err.begin(), err.end());
  return run;
}

struct ClaimCase {
  const char* fileName;
  std::function<picture_files::Bytes()> make;
  const char* size;
};

TEST(SimProgram, RefusesAPictureAboveTheLimitBeforeDecodingIt) {
  // Files of a few dozen bytes whose headers claim more than 8192 x 8192; decoders that believed
  // the 12000 x 12000 ones would allocate and fill up to 1 GB.
  const ClaimCase cases[] = {
      {"huge.png", [] { return picture_files::pngClaim(12000, 12000); }, "12000 x 12000"},
      {"huge.gif", [] { return picture_files::gifClaim(12000, 12000); }, "12000 x 12000"},
      {"huge.jpg", [] { return picture_files::jpegClaim(12000, 12000); }, "12000 x 12000"},
      {"huge.bmp", [] { return picture_files::bmpClaim(12000, 12000); }, "12000 x 12000"},
      {"huge.ppm", [] { return picture_files::pnmClaim(12000, 12000); }, "12000 x 12000"},
      {"huge.tga", [] { return picture_files::tgaClaim(12000, 12000); }, "12000 x 12000"},
      {"topdown.bmp", [] { return picture_files::bmpClaim(12000, -12000); }, "12000 x 12000"},
      {"wide.png", [] { return picture_files::pngClaim(67108865, 1); }, "67108865 x 1"},
      {"high.png", [] { return picture_files::pngClaim(8192, 8193); }, "8192 x 8193"},
      {"wide.gif", [] { return picture_files::gifClaim(8193, 1); }, "8193 x 1"},
  };
  TempDir dir;
  for (const ClaimCase& c : cases) {
    const std::string path = dir.path(c.fileName);
    writeFileBytes(path, c.make());
    const PictureRun run = sendPicture(path);
    EXPECT_EQ(run.status, 1) << c.fileName;
    EXPECT_EQ(run.err,
              "qavel-sim: " + path + ": " + c.size + " pixels is above the limit of 8192 x 8192\n")
        << c.fileName;
    // The simulator itself, its palette cache (16 MiB) and ASan's shadow, and no picture.
    EXPECT_LT(run.peakKiB, 128 << 10) << c.fileName;
  }
}

TEST(SimProgram, ReadsTheBmpBitCountsItsDecoderKnowsAndRefusesTheOthersBeforeDecoding) {
  // The decoder makes a surface of any bit count it is given, with as many bytes a pixel; from 8
  // bytes a pixel on, a row 8192 wide no longer fits SDL 1.2's 16-bit row length, and reading
  // such a picture ran past its memory (the simulator was killed by SIGSEGV).
  struct DepthCase {
    int width, height;
    std::uint16_t bits;
    bool read;
  } cases[] = {
      {17, 9, 1, true},      {17, 9, 4, true},      {17, 9, 8, true},    {17, 9, 16, true},
      {17, 9, 24, true},     {17, 9, 32, true},     {8192, 1, 32, true}, {8192, 1, 64, false},
      {17, 9, 0, false},     {17, 9, 2, false},     {17, 9, 12, false},  {17, 9, 48, false},
      {4096, 2, 128, false}, {2048, 2, 255, false},
  };
  TempDir dir;
  for (const DepthCase& c : cases) {
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                             std::to_string(c.bits) + " bits";
    const std::string path = dir.path("depth.bmp");
    writeFileBytes(path, picture_files::bmpOfDepth(c.width, c.height, c.bits));
    const PictureRun run = sendPicture(path);
    EXPECT_EQ(run.status, c.read ? 0 : 1) << what << ": " << run.err;
    if (!c.read) {
      EXPECT_EQ(run.err, "qavel-sim: " + path + ": BMP of " + std::to_string(c.bits) +
                             " bits a pixel (1, 4, 8, 16, 24 or 32 are read)\n")
          << what;
    }
  }
}

TEST(SimProgram, RefusesAGifWhoseFirstImageHasNoSizeInsteadOfCrashing) {
  // SDL_image wrote the first pixel of such an image into a surface without pixels: SIGSEGV.
  struct Case {
    std::uint16_t screenWidth, screenHeight, width, height;
    const char* refusal;  // null: sent
  } cases[] = {
      {320, 240, 0, 5, "GIF image with no size (0 x 5)"},
      {320, 240, 5, 0, "GIF image with no size (5 x 0)"},
      {1, 1, 0, 0, "GIF image with no size (0 x 0)"},
      {320, 240, 1, 1, nullptr},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.path("tiny.gif");
    writeFileBytes(path,
                   picture_files::gifFirstImage(c.screenWidth, c.screenHeight, c.width, c.height));
    const PictureRun run = sendPicture(path);
    const std::string what = std::to_string(c.width) + " x " + std::to_string(c.height);
    EXPECT_EQ(run.status, c.refusal == nullptr ? 0 : 1) << what << " (-1: killed): " << run.err;
    if (c.refusal != nullptr) {
      EXPECT_EQ(run.err, "qavel-sim: " + path + ": " + c.refusal + "\n");
    }
  }
}

// ---- standard streams ----

// A qavel-sim started by the shell with these redirections, and a way to wait for its end.
class SimProcess {
 public:
  explicit SimProcess(const std::string& argsAndRedirections) {
    const std::string command = "exec " + std::string(QAVEL_SIM_PATH) + " " + argsAndRedirections;
    pid_ = fork();
    if (pid_ == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~SimProcess() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Its exit status once it has ended within the time; else -1, and it is stopped (SIGTERM).
  int waitFor(std::chrono::milliseconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        ended_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

std::string fileText(const std::string& path) {
  const auto bytes = readFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(SimProgram, APtyWhosePathCannotBeSaidOnStdoutEndsWithStatus1AndTheReason) {
  // It waited for ever, for a viewer nobody could point at it, and ended with 0. A closed stdout
  // also gave its number to the pty, which took the path as if typed on the device's end.
  struct Case {
    const char* stdoutTo;
    const char* reason;
  } cases[] = {
      {">&-", "Bad file descriptor"},
      {">/dev/full", "No space left on device"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string err = dir.path("err"), link = dir.path("link");
    SimProcess sim("--fast --once --link " + link + " " + c.stdoutTo + " 2>" + err);
    EXPECT_EQ(sim.waitFor(std::chrono::seconds(5)), 1) << c.stdoutTo << " (-1: still waiting)";
    const std::string text = fileText(err);
    EXPECT_EQ(text.rfind("qavel-sim: cannot write the pseudo-terminal's path (/dev/", 0), 0u)
        << c.stdoutTo << ": " << text;
    EXPECT_NE(text.find(") to stdout: " + std::string(c.reason) + "; "), std::string::npos)
        << c.stdoutTo << ": " << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << c.stdoutTo << ": " << text;
    EXPECT_NE(access(link.c_str(), F_OK), 0) << c.stdoutTo << ": the link stayed";
  }
}

TEST(SimProgram, WithStderrClosedTheViewerReadsOnlyFrames) {
  // A closed stderr gave its number to the pty, and each message went to the viewer as bytes.
  TempDir dir;
  const std::string out = dir.path("out");
  SimProcess sim("--fast --pattern counter --size 2x2 --count 1 >" + out + " 2>&-");
  std::string path;
  for (int i = 0; i < 250 && path.empty(); ++i) {
    const std::string text = fileText(out);
    if (text.find('\n') != std::string::npos) path = text.substr(0, text.find('\n'));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(path.empty()) << "no path on stdout";
  const int viewer = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(viewer, 0) << path;
  // Everything that comes until the line has been quiet for a second after the frame.
  const std::vector<std::uint8_t> frame = qsim::encodeFrame(qsim::counterPattern(0, 2, 2));
  std::vector<std::uint8_t> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{viewer, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) {
      if (got.size() >= frame.size()) break;
      continue;
    }
    std::uint8_t buf[256];
    const ssize_t n = read(viewer, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  close(viewer);
  EXPECT_EQ(std::string(got.begin(), got.end()), std::string(frame.begin(), frame.end()));
  EXPECT_EQ(sim.waitFor(std::chrono::seconds(5)), 0);
}

// As typed for other programs: short options bundled, with their value joined or next; long ones
// shortened, with their value after "=" or next.
TEST(SimProgram, ReadsOptionsAsTypedForOtherPrograms) {
  TempDir dir;
  const std::string out = dir.path("out.bin");
  const RunCase cases[] = {
      {"-fn2 --out=" + out + " --pat counter --si=24x10",
       {qsim::counterPattern(0, 24, 10), qsim::counterPattern(1, 24, 10)}},
      {"-1fo " + out + " --pat=palette -s 8x4", {qsim::palettePattern(8, 4)}},
      {"--fa -n 1 -o" + out + " -pbars --size 16x8", {qsim::barsPattern(0, 16, 8)}},
  };
  for (const RunCase& c : cases) {
    const Output o = runSimCapturing(c.args);
    EXPECT_EQ(o.status, 0) << c.args << ": " << o.err;
    EXPECT_EQ(readFileBytes(out), concat(c.expected)) << c.args;
  }
  const struct {
    const char* args;
    const char* err;
  } refused[] = {
      {"-fx", "qavel-sim: unknown option '-x' (see --help)\n"},
      {"--p bars", "qavel-sim: option '--p' is ambiguous: --pattern, --pause (see --help)\n"},
      {"-fn", "qavel-sim: -n needs a value\n"},
      {"--fa=1", "qavel-sim: --fast takes no value\n"},
  };
  for (const auto& r : refused) {
    const Output o = runSimCapturing(r.args);
    EXPECT_EQ(o.status, 2) << r.args;
    EXPECT_EQ(o.err, r.err) << r.args;
  }
}

TEST(SimProgram, WrongCommandLinesAndUnreadablePicturesFail) {
  EXPECT_EQ(runSim("--no-such-option"), 2);
  EXPECT_EQ(runSim("--output /dev/null /nonexistent/picture.bmp"), 1);
  EXPECT_EQ(runSim("--help >/dev/null"), 0);
}

TEST(SimProgram, NamesWithControlCharactersAreWrittenAsEscapesOnOneLine) {
  // A name's line breaks and escape sequences (ESC, CSI) must neither split the message nor
  // reach the terminal, as in the viewer's and the capture's messages.
  const std::string name =
      "/nonexistent/a\nb\x1b[2J\xc2\x9b"
      "31m.gif";
  const PictureRun run = sendPicture(name);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "qavel-sim: /nonexistent/a\\nb\\x1b[2J\\xc2\\x9b31m.gif: No such file or directory\n");
}

}  // namespace
