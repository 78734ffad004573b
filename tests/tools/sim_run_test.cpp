// The qavel-sim program itself, writing into a file: the exact bytes of what it sends.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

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
  EXPECT_NE(full.err.find("cannot write"), std::string::npos) << full.err;
}

TEST(SimProgram, WrongCommandLinesAndUnreadablePicturesFail) {
  EXPECT_EQ(runSim("--no-such-option"), 2);
  EXPECT_EQ(runSim("--output /dev/null /nonexistent/picture.bmp"), 1);
  EXPECT_EQ(runSim("--help >/dev/null"), 0);
}

}  // namespace
