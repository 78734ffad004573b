// The command line: what each option sets, what is refused, and that --help tells of every option.
#include "tools/qavel-sim/options.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using qsim::Options;

struct GoodCase {
  std::vector<std::string> args;
  std::function<bool(const Options&)> check;
  const char* what;
};

TEST(ParseOptions, EachOptionSetsItsField) {
  const GoodCase cases[] = {
      {{},
       [](const Options& o) {
         return o.target == qsim::Target::Pty && o.pattern == qsim::Pattern::Cycle &&
                o.width == 320 && o.height == 240 && !o.fast && o.baud == 115200 && o.count == 0 &&
                !o.once && o.images.empty() && o.linkPath.empty();
       },
       "defaults"},
      {{"--device", "/dev/ttyUSB0"},
       [](const Options& o) {
         return o.target == qsim::Target::Device && o.path == "/dev/ttyUSB0";
       },
       "device"},
      {{"-o", "-"},
       [](const Options& o) { return o.target == qsim::Target::Output && o.path == "-"; },
       "output to stdout"},
      {{"--output=out.bin"}, [](const Options& o) { return o.path == "out.bin"; }, "--opt=value"},
      {{"--link", "/tmp/q"}, [](const Options& o) { return o.linkPath == "/tmp/q"; }, "link"},
      {{"--pattern", "sizes"},
       [](const Options& o) { return o.pattern == qsim::Pattern::Sizes; },
       "pattern"},
      {{"-s", "100x50"}, [](const Options& o) { return o.width == 100 && o.height == 50; }, "size"},
      {{"--size=0x0"},
       [](const Options& o) { return o.width == 0 && o.height == 0; },
       "empty size"},
      {{"--fit", "crop"}, [](const Options& o) { return o.fit == qsim::Fit::Crop; }, "fit"},
      {{"--fast"}, [](const Options& o) { return o.fast; }, "fast"},
      {{"--baud", "9600"}, [](const Options& o) { return o.baud == 9600; }, "baud"},
      {{"-n", "3"}, [](const Options& o) { return o.count == 3; }, "count"},
      {{"--once"}, [](const Options& o) { return o.once; }, "once"},
      {{"--pause", "250"}, [](const Options& o) { return o.pauseMs == 250; }, "pause"},
      {{"--hold", "1.5"}, [](const Options& o) { return o.holdSeconds == 1.5; }, "hold"},
      {{"-v"}, [](const Options& o) { return o.verbose; }, "verbose"},
      {{"--help"}, [](const Options& o) { return o.help; }, "help"},
      {{"a.png", "b.bmp"},
       [](const Options& o) {
         return o.images == std::vector<std::string>{"a.png", "b.bmp"};
       },
       "pictures"},
      {{"--", "-odd.bmp"},
       [](const Options& o) { return o.images == std::vector<std::string>{"-odd.bmp"}; },
       "picture after --"},
  };
  for (const GoodCase& c : cases) {
    Options o;
    std::string error;
    ASSERT_TRUE(qsim::parseOptions(c.args, o, error)) << c.what << ": " << error;
    EXPECT_TRUE(c.check(o)) << c.what;
  }
}

TEST(ParseOptions, WrongCommandLinesAreRefusedWithAMessage) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--pattern"},
      {"--pattern", "stripes"},
      {"--size", "320"},
      {"--size", "320x"},
      {"--size", "-1x5"},
      {"--size", "1025x10"},
      {"--fit", "stretch"},
      {"--baud", "fast"},
      {"--baud", "0"},
      {"--count", "0"},
      {"--count", "-3"},
      {"--pause", "1.5"},
      {"--hold", "-1"},
      {"--fast=yes"},
      {"--device", "/dev/ttyS0", "--output", "x"},
      {"--output", ""},
      {"--once", "--count", "2"},
      {"--pattern", "bars", "a.bmp"},
      {"--link", "/tmp/q", "--output", "-"},
  };
  for (const auto& args : cases) {
    Options o;
    std::string error;
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_FALSE(qsim::parseOptions(args, o, error)) << joined;
    EXPECT_FALSE(error.empty()) << joined;
  }
}

TEST(FramesToSend, CountOncePerSourceOrWithoutEnd) {
  Options o;
  EXPECT_EQ(qsim::framesToSend(o), 0u);
  o.count = 7;
  EXPECT_EQ(qsim::framesToSend(o), 7u);
  o.count = 0;
  o.once = true;
  o.pattern = qsim::Pattern::Palette;
  EXPECT_EQ(qsim::framesToSend(o), 1u);
  o.pattern = qsim::Pattern::Sizes;
  EXPECT_EQ(qsim::framesToSend(o), qsim::sizesPatternList().size());
  o.images = {"a.bmp", "b.bmp", "c.bmp"};
  EXPECT_EQ(qsim::framesToSend(o), 3u);
}

TEST(LineRate, TenBitsPerByte) {
  EXPECT_DOUBLE_EQ(qsim::lineBytesPerSecond(115200), 11520.0);
  EXPECT_DOUBLE_EQ(qsim::lineBytesPerSecond(9600), 960.0);
}

TEST(HelpText, TellsOfEveryOptionEveryPatternAndTheProtocol) {
  const std::string help = qsim::helpText();
  for (const char* word :
       {"--device", "--output", "--link",  "--pattern",  "--size",    "--fit",  "--fast",  "--baud",
        "--count",  "--once",   "--pause", "--hold",     "--verbose", "--help", "palette", "bars",
        "counter",  "sizes",    "cycle",   "big-endian", "0xFF",      "11520",  "Examples"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace
