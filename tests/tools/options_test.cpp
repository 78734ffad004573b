// The command line: what each option sets, what is refused, and that --help tells of every option.
#include "tools/qavel-sim/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <sstream>

namespace {

using qsim::Options;

// One command line that must be accepted. `args` leaves out the program's name, and `check` folds
// all conditions into one bool, so `what` is needed to tell which case failed.
struct GoodCase {
  std::vector<std::string> args;
  std::function<bool(const Options&)> check;
  const char* what;
};

TEST(ParseOptions, EachOptionSetsItsField) {
  const GoodCase cases[] = {
      {{},
       [](const Options& o) {
         // A count of 0 without `once` is the endless setting, as the FramesToSend test shows.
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
      {{"--version"}, [](const Options& o) { return o.version && !o.help; }, "version"},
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
    // Every case starts from fresh defaults, so nothing set by an earlier command line can make a
    // later check pass.
    Options o;
    std::string error;
    ASSERT_TRUE(qsim::parseOptions(c.args, o, error)) << c.what << ": " << error;
    EXPECT_TRUE(c.check(o)) << c.what;
  }
}

TEST(ParseOptions, WrongCommandLinesAreRefusedWithTheirOwnMessage) {
  // A command line that must be refused, with the complete message, which is compared word for
  // word.
  struct BadCase {
    std::vector<std::string> args;
    const char* message;
  };
  // Messages about a bad value give the long name even when the short one was typed: `-b 9` is
  // answered with "--baud wants". Messages about a missing value or an empty path repeat the name
  // as typed, as in "-p needs a value" and "-o needs a path". `--once=` is refused although
  // nothing follows the sign, because the sign alone counts as giving a value. An unknown option
  // after `--help` is still an error, so reading doesn't stop at `--help`.
  const BadCase cases[] = {
      {{"--bogus"}, "unknown option '--bogus' (see --help)"},
      {{"-x"}, "unknown option '-x' (see --help)"},
      {{"--pattern"}, "--pattern needs a value"},
      {{"-p"}, "-p needs a value"},
      {{"--link"}, "--link needs a value"},
      {{"--pattern", "stripes"},
       "unknown pattern 'stripes' (palette, bars, counter, sizes, cycle)"},
      {{"--size", "320"}, "--size wants WIDTHxHEIGHT, each 0 to 1024, not '320'"},
      {{"--size", "320x"}, "--size wants WIDTHxHEIGHT, each 0 to 1024, not '320x'"},
      {{"--size", "-1x5"}, "--size wants WIDTHxHEIGHT, each 0 to 1024, not '-1x5'"},
      {{"-s", "1025x10"}, "--size wants WIDTHxHEIGHT, each 0 to 1024, not '1025x10'"},
      {{"--fit", "stretch"}, "--fit wants scale or crop, not 'stretch'"},
      {{"--baud", "fast"}, "--baud wants a rate from 10 up, not 'fast'"},
      {{"--baud", "0"}, "--baud wants a rate from 10 up, not '0'"},
      {{"-b", "9"}, "--baud wants a rate from 10 up, not '9'"},
      {{"--count", "0"}, "--count wants a number of frames from 1 up, not '0'"},
      {{"--count", "-3"}, "--count wants a number of frames from 1 up, not '-3'"},
      {{"--count=abc"}, "--count wants a number of frames from 1 up, not 'abc'"},
      {{"--pause", "1.5"}, "--pause wants milliseconds, not '1.5'"},
      {{"--pause", "3600001"}, "--pause wants milliseconds, not '3600001'"},
      {{"--hold", "-1"}, "--hold wants seconds, not '-1'"},
      {{"--hold", "soon"}, "--hold wants seconds, not 'soon'"},
      {{"--fast=yes"}, "--fast takes no value"},
      {{"--help=1"}, "--help takes no value"},
      {{"--once="}, "--once takes no value"},
      {{"--device", "/dev/ttyS0", "--output", "x"}, "give only one of --device and --output"},
      {{"-o", "a", "-o", "b"}, "give only one of --device and --output"},
      {{"--output", ""}, "--output needs a path"},
      {{"-o", ""}, "-o needs a path"},
      {{"--device="}, "--device needs a path"},
      {{"--link", ""}, "--link needs a path"},
      {{"--once", "--count", "2"}, "give --count or --once, not both"},
      {{"--pattern", "bars", "a.bmp"}, "give a --pattern or image files, not both"},
      {{"--link", "/tmp/q", "--output", "-"},
       "--link is for the pseudo-terminal only, not with --device or --output"},
      {{"--help", "--bogus"}, "unknown option '--bogus' (see --help)"},
      {{"--bogus=1"}, "unknown option '--bogus' (see --help)"},
      {{"--version=2"}, "--version takes no value"},
      {{"-d", "x", "-o"}, "-o needs a value"},
  };
  for (const BadCase& c : cases) {
    Options o;
    std::string error;
    std::string joined;
    // The joined text serves only the failure message; the parser gets the separate arguments.
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_FALSE(qsim::parseOptions(c.args, o, error)) << joined;
    EXPECT_EQ(error, c.message) << joined;
  }
}

TEST(ParseOptions, ValuesAreTakenAsTheyComeAndTheLastOneCounts) {
  // An option that needs a value takes the next argument whatever it looks like, so `--link
  // --fast` sets a path and leaves `fast` off. Repeating a pattern or a count overwrites the
  // earlier one, unlike a repeated `-o`, which the test above expects to be refused. `--help` and
  // `--version` lift only the checks between options, such as `--once` with `--count`.
  const GoodCase cases[] = {
      {{"--link", "--fast"},
       [](const Options& o) { return o.linkPath == "--fast" && !o.fast; },
       "a value that looks like an option"},
      {{"--pattern", "bars", "-p", "counter"},
       [](const Options& o) { return o.pattern == qsim::Pattern::Counter; },
       "the last pattern counts"},
      {{"-n", "2", "--count=5"}, [](const Options& o) { return o.count == 5; }, "the last count"},
      {{"-"}, [](const Options& o) { return o.images == std::vector<std::string>{"-"}; }, "-"},
      {{"a.bmp", "--", "--help", "-v"},
       [](const Options& o) {
         // The picture before `--` stays first in the list, and the marker itself isn't stored.
         return !o.help && !o.verbose &&
                o.images == std::vector<std::string>{"a.bmp", "--help", "-v"};
       },
       "everything after -- is a picture"},
      {{"--help", "--once", "--count", "2"},
       [](const Options& o) { return o.help; },
       "--help skips the checks between options"},
      {{"--version", "--link", "/tmp/q", "-o", "-"},
       [](const Options& o) { return o.version; },
       "so does --version"},
      {{"-h", "--pattern", "bars", "a.bmp"},
       [](const Options& o) { return o.help; },
       "--help with a pattern and pictures"},
      {{"-d", "/dev/ttyS1", "-b", "9600", "-1", "-f", "-v"},
       [](const Options& o) {
         return o.target == qsim::Target::Device && o.path == "/dev/ttyS1" && o.baud == 9600 &&
                o.once && o.fast && o.verbose;
       },
       "short names"},
      {{"--size", "1024x0", "--hold=0", "--pause=3600000"},
       [](const Options& o) {
         // These values lie just inside the limits; 1025 and 3600001, one step further, are among
         // the refused cases above.
         return o.width == 1024 && o.height == 0 && o.holdSeconds == 0 && o.pauseMs == 3600000;
       },
       "the ends of the ranges"},
  };
  for (const GoodCase& c : cases) {
    Options o;
    std::string error;
    ASSERT_TRUE(qsim::parseOptions(c.args, o, error)) << c.what << ": " << error;
    EXPECT_TRUE(c.check(o)) << c.what;
  }
}

// The spellings getopt_long gives every program, through the simulator's own reading.
TEST(ParseOptions, ReadsTheSpellingsOfOtherCommandLines) {
  // Turns a parse into one line of text, so that each case below compares several fields at once.
  // Count and baud are always written and the flags only when set, so a flag switched on by
  // mistake shows up as extra text.
  const auto read = [](const std::vector<std::string>& args) {
    Options o;
    std::string error;
    // A refusal becomes text too, which lets accepted and refused command lines share one table.
    if (!qsim::parseOptions(args, o, error)) return "error: " + error;
    std::string text = "count " + std::to_string(o.count) + (o.once ? ", once" : "") +
                       (o.fast ? ", fast" : "") + (o.verbose ? ", verbose" : "") +
                       (o.help ? ", help" : "") + ", baud " + std::to_string(o.baud);
    if (!o.path.empty()) text += ", path " + o.path;
    for (const std::string& image : o.images) text += ", " + image;
    return text;
  };
  // Short flags may be bundled, and a letter that needs a value takes the rest of its argument, or
  // the next argument if nothing is left: `-fn3` and `-fn 3` both give count 3. A long name may be
  // cut short while it fits one option only; `--ver` fits two and is refused with both listed.
  // Errors after a shortened name give the full one, so `--co` is answered with "--count needs a
  // value". In a bundle only the faulty letter is named: `-fx` complains of `-x`.
  const struct {
    std::vector<std::string> args;
    const char* read;
  } cases[] = {
      {{"-1fv"}, "count 0, once, fast, verbose, baud 115200"},
      {{"-fn", "3"}, "count 3, fast, baud 115200"},
      {{"-fn3"}, "count 3, fast, baud 115200"},
      {{"-b9600", "-o-"}, "count 0, baud 9600, path -"},
      {{"-d=/dev/ttyS0"}, "count 0, baud 115200, path =/dev/ttyS0"},  // all after the letter
      {{"--count=2", "--baud", "300"}, "count 2, baud 300"},
      {{"--cou", "2", "--ba=300", "--out", "x.bin"}, "count 2, baud 300, path x.bin"},
      {{"--verb", "--fa"}, "count 0, fast, verbose, baud 115200"},
      {{"a.png", "-f", "b.png"}, "count 0, fast, baud 115200, a.png, b.png"},
      {{"-f", "--", "-v", "--help"}, "count 0, fast, baud 115200, -v, --help"},
      {{"--he"}, "count 0, help, baud 115200"},
      {{"-x"}, "error: unknown option '-x' (see --help)"},
      {{"-fx"}, "error: unknown option '-x' (see --help)"},
      {{"--bogus=1"}, "error: unknown option '--bogus' (see --help)"},
      {{"--=x", "--fast"}, "error: unknown option '--=x' (see --help)"},
      {{"--ver"}, "error: option '--ver' is ambiguous: --verbose, --version (see --help)"},
      {{"--p", "bars"}, "error: option '--p' is ambiguous: --pattern, --pause (see --help)"},
      {{"--co"}, "error: --count needs a value"},
      {{"-fn"}, "error: -n needs a value"},
      {{"--fa=1"}, "error: --fast takes no value"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(read(c.args), c.read) << joined;
  }
}

TEST(FramesToSend, CountOncePerSourceOrWithoutEnd) {
  // One object is changed step by step, so each expectation builds on the fields set before it and
  // the order of the lines matters.
  Options o;
  EXPECT_EQ(qsim::framesToSend(o), 0u);
  o.count = 7;
  EXPECT_EQ(qsim::framesToSend(o), 7u);
  // The count goes back to 0 so that `once` alone decides the next results.
  o.count = 0;
  o.once = true;
  o.pattern = qsim::Pattern::Palette;
  EXPECT_EQ(qsim::framesToSend(o), 1u);
  o.pattern = qsim::Pattern::Sizes;
  // Once means one frame for each entry of the sizes list, not a single frame as with the palette.
  EXPECT_EQ(qsim::framesToSend(o), qsim::sizesPatternList().size());
  // The pattern is still Sizes here, so the result of 3 shows that pictures take precedence over
  // it.
  o.images = {"a.bmp", "b.bmp", "c.bmp"};
  EXPECT_EQ(qsim::framesToSend(o), 3u);
}

TEST(LineRate, TenBitsPerByte) {
  // 115200 / 10 = 11520, the same rate the pacer's test uses for its 57-byte chunks.
  EXPECT_DOUBLE_EQ(qsim::lineBytesPerSecond(115200), 11520.0);
  EXPECT_DOUBLE_EQ(qsim::lineBytesPerSecond(9600), 960.0);
}

TEST(HelpText, TellsOfEveryOptionEveryPatternAndTheProtocol) {
  const std::string help = qsim::helpText();
  // This only asks that each word occurs somewhere; the tests further down check the place and
  // order of the option lines. The last entry includes its newline, so that text must also end its
  // line.
  for (const char* word :
       {"--device",  "--output",   "--link",  "--pattern", "--size",   "--fit",
        "--fast",    "--baud",     "--count", "--once",    "--pause",  "--hold",
        "--verbose", "--help",     "palette", "bars",      "counter",  "sizes",
        "cycle",     "big-endian", "0xFF",    "11520",     "Examples", "up to 8192 x 8192\n"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

}  // namespace

namespace {

// ---- the table of options against --help and the parser ----

TEST(OptionTable, NamesAreWellFormedAndEachNameIsOneOptionOnly) {
  // Long and short names share one set, so a name used twice is caught whichever option it belongs
  // to.
  std::set<std::string> names;
  for (const qsim::OptionInfo& option : qsim::optionList()) {
    const std::string longName = option.longName;
    EXPECT_EQ(longName.rfind("--", 0), 0u) << longName;
    // More than three characters means at least two after the dashes.
    EXPECT_GT(longName.size(), 3u) << longName;
    EXPECT_TRUE(names.insert(longName).second) << longName << " twice";
    // A null short name marks an option that has only its long form.
    if (option.shortName != nullptr) {
      const std::string shortName = option.shortName;
      // The second character may not be a dash, or the short name would be the `--` that ends the
      // options.
      EXPECT_TRUE(shortName.size() == 2 && shortName[0] == '-' && shortName[1] != '-') << shortName;
      EXPECT_TRUE(names.insert(shortName).second) << shortName << " twice";
    }
  }
}

// Ties the table to the parser: an entry the parser doesn't know, or one whose `valueName`
// disagrees with how it is read, fails here.
TEST(OptionTable, EachNameIsKnownAndTakesAValueExactlyWhenTheTableSaysSo) {
  for (const qsim::OptionInfo& option : qsim::optionList()) {
    std::vector<std::string> names = {option.longName};
    if (option.shortName != nullptr) names.push_back(option.shortName);
    for (const std::string& name : names) {
      Options o;
      std::string error;
      // A null `valueName` marks a flag, which must be accepted when it stands alone.
      if (option.valueName != nullptr) {
        // Given last, the value is missing.
        EXPECT_FALSE(qsim::parseOptions({name}, o, error)) << name;
        EXPECT_EQ(error, name + " needs a value");
      } else {
        EXPECT_TRUE(qsim::parseOptions({name}, o, error)) << name << ": " << error;
      }
    }
    // Only the long name is tried with `=1`, as characters after a short flag are read as further
    // bundled letters.
    if (option.valueName == nullptr) {
      Options o;
      std::string error;
      EXPECT_FALSE(qsim::parseOptions({std::string(option.longName) + "=1"}, o, error));
      EXPECT_EQ(error, std::string(option.longName) + " takes no value");
    }
  }
}

// The limit is in bytes, so a character encoded in several bytes counts more than once.
TEST(HelpText, FitsIn80Columns) {
  std::istringstream lines(qsim::helpText());
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << line;
}

TEST(HelpText, ShowsEveryOptionOfTheTableAtTheStartOfALineInTheTablesOrder) {
  const std::string help = qsim::helpText();
  // Each search starts after the previous find, which is what checks the order as well as the
  // presence.
  std::size_t from = 0;
  for (const qsim::OptionInfo& option : qsim::optionList()) {
    // The description follows on the same line, or on the next when the option is long.
    const std::string line = "\n  " + qsim::optionUsage(option);
    // The space or newline behind the usage text keeps it from matching the beginning of a longer
    // one. The newline in front ties it to the start of a line.
    std::size_t at = help.find(line + " ", from);
    if (at == std::string::npos) at = help.find(line + "\n", from);
    EXPECT_NE(at, std::string::npos)
        << "'" << qsim::optionUsage(option) << "' after the option before";
    // After a miss the position stays where it was, so one missing option doesn't make all the
    // later ones fail too.
    if (at != std::string::npos) from = at + 1;
  }
  EXPECT_EQ(qsim::optionUsage({"-d", "--device", "PATH"}), "-d, --device PATH");
  // Without a short name, four spaces stand in for "-d, " so that the long names line up. With the
  // two spaces of indent this gives the six that the next test looks for.
  EXPECT_EQ(qsim::optionUsage({nullptr, "--link", "PATH"}), "    --link PATH");
  EXPECT_EQ(qsim::optionUsage({"-f", "--fast", nullptr}), "-f, --fast");
}

// The reverse of the test before: it starts from the printed lines and looks each name up in the
// table.
TEST(HelpText, EveryOptionItShowsIsInTheTable) {
  std::set<std::string> known;
  for (const qsim::OptionInfo& option : qsim::optionList()) known.insert(option.longName);
  std::istringstream lines(qsim::helpText());
  std::string line;
  int shown = 0;
  while (std::getline(lines, line)) {
    // Option lines: "  -x, --name ..." or "      --name ...".
    std::string rest;
    // Both kinds of option line have the long name at position 6, as "  -x, " is six characters
    // too, so the same cut serves both.
    if (line.rfind("      --", 0) == 0) rest = line.substr(6);
    // The length is tested first because `compare` throws when its start lies beyond the end of
    // the line. More than 8 characters also means that something follows the two dashes.
    if (line.size() > 8 && line.rfind("  -", 0) == 0 && line.compare(4, 4, ", --") == 0) {
      rest = line.substr(6);
    }
    if (rest.empty()) continue;
    // If none of these characters occurs, the search gives npos and the whole rest is taken as the
    // name.
    const std::string name = rest.substr(0, rest.find_first_of(" =\n"));
    EXPECT_EQ(known.count(name), 1u) << "--help shows " << name;
    ++shown;
  }
  // Matching names alone wouldn't reveal an option left out or shown twice; the count does.
  EXPECT_EQ(shown, static_cast<int>(known.size()));
}

TEST(VersionText, IsTheProgramsNameAndVersionOnOneLine) {
  // 1.1.0 unless the build gives its own version: digits and two dots.
  const std::string text = qsim::versionText();
  const std::string prefix = "qavel-sim ";
  // This has to stop the test on failure, since the cut below relies on the prefix being there.
  ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
  const std::string version = text.substr(prefix.size());
  // The first newline must be the last character, which rules out a second line as well as a
  // missing line end. For an empty version both sides would be npos and agree, but the count of
  // dots then fails.
  EXPECT_EQ(version.find('\n'), version.size() - 1) << text;
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << text;
  EXPECT_EQ(version.find_first_not_of("0123456789.\n"), std::string::npos) << text;
  // The cast is needed because `isdigit` is undefined for negative values, which a plain char can
  // hold.
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version[0]))) << text;
}

}  // namespace
