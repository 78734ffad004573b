// The option parser: the spellings getopt_long users expect, its faults in our words, and that one
// reading leaves nothing behind for the next.
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum {
  kQuiet,
  kCount,
  kOutput,
  kOnce,
  kScale,
  kSnapshotDir,
  kList,
  kListPorts,
  kVerbose,
  kVersion,
  kHelp
};

const std::vector<CommandLineOption> kTable = {
    {"quiet", 'q', false, kQuiet},     {"count", 'n', true, kCount},
    {"output", 'o', true, kOutput},    {"once", '1', false, kOnce},
    {"scale", 0, true, kScale},        {"snapshot-dir", 0, true, kSnapshotDir, "a folder"},
    {"list", 0, false, kList},         {"list-ports", 0, false, kListPorts},
    {"verbose", 'v', false, kVerbose}, {"version", 0, false, kVersion},
    {"help", 'h', false, kHelp},
};

CommandLine read(std::vector<const char*> args) {
  args.insert(args.begin(), "program");
  return readCommandLine(kTable, static_cast<int>(args.size()), args.data());
}

// The reading in one line: each option as its long name (with "=value" when it takes one), then
// "|" and the operands, then "!" and the fault.
std::string transcript(const CommandLine& line) {
  std::string text;
  for (const GivenOption& given : line.options) {
    const CommandLineOption& option = kTable.at(static_cast<std::size_t>(given.id));
    text += (text.empty() ? "" : " ") + std::string(option.longName);
    if (option.takesValue) text += "=" + given.value;
  }
  if (!line.operands.empty()) {
    text += text.empty() ? "|" : " |";
    for (const std::string& operand : line.operands) text += " " + operand;
  }
  if (line.fault != CommandLineFault::None) text += (text.empty() ? "! " : " ! ") + line.error;
  return text;
}

std::string joined(const std::vector<const char*>& args) {
  std::string text;
  for (const char* arg : args) text += std::string(text.empty() ? "" : " ") + arg;
  return text;
}

TEST(CommandLine, ReadsTheSpellingsGetoptLongUsersExpect) {
  const struct {
    std::vector<const char*> args;
    const char* read;
  } cases[] = {
      {{}, ""},
      // Short options: bundled, the value joined or next.
      {{"-qn", "1"}, "quiet count=1"},
      {{"-qn1"}, "quiet count=1"},
      {{"-n1", "-n", "2"}, "count=1 count=2"},
      {{"-1q"}, "once quiet"},
      {{"-o-"}, "output=-"},
      {{"-o", "-"}, "output=-"},
      {{"-n", "-1"}, "count=-1"},  // a value is taken whatever it looks like
      {{"-o=x.png"}, "output==x.png"},
      // Long options: "=value" or the value next, abbreviated while one option only starts so.
      {{"--count=3"}, "count=3"},
      {{"--count", "3"}, "count=3"},
      {{"--count="}, "count="},
      {{"--count", "--help"}, "count=--help"},
      {{"--out=x.png"}, "output=x.png"},
      {{"--co", "3"}, "count=3"},
      {{"--sc", "2"}, "scale=2"},
      {{"--snap=shots"}, "snapshot-dir=shots"},
      {{"--h"}, "help"},
      {{"--verb"}, "verbose"},
      {{"--list"}, "list"},  // the whole name, though --list-ports starts so too
      {{"--list-p"}, "list-ports"},
      // Operands in their order, wherever they stand; all after "--".
      {{"COM1", "-q", "COM2"}, "quiet | COM1 COM2"},
      {{"a.png", "--sc", "2", "b.png"}, "scale=2 | a.png b.png"},
      {{"-"}, "| -"},
      {{"--", "-q", "--help"}, "| -q --help"},
      {{"-q", "--", "--"}, "quiet | --"},
      {{"-q", "--"}, "quiet"},
  };
  for (const auto& c : cases) EXPECT_EQ(transcript(read(c.args)), c.read) << joined(c.args);
}

TEST(CommandLine, FaultsSayWhatWasTypedAndEndTheReading) {
  const struct {
    std::vector<const char*> args;
    CommandLineFault fault;
    const char* read;
  } cases[] = {
      {{"-x"}, CommandLineFault::UnknownOption, "! unknown option '-x'"},
      {{"-qx", "COM1"}, CommandLineFault::UnknownOption, "quiet ! unknown option '-x'"},
      {{"--foo"}, CommandLineFault::UnknownOption, "! unknown option '--foo'"},
      {{"--foo=1"}, CommandLineFault::UnknownOption, "! unknown option '--foo'"},
      {{"--=x"}, CommandLineFault::UnknownOption, "! unknown option '--=x'"},
      {{"--quiet2"}, CommandLineFault::UnknownOption, "! unknown option '--quiet2'"},
      {{"-q", "--bogus", "-n", "1", "COM1"},
       CommandLineFault::UnknownOption,
       "quiet ! unknown option '--bogus'"},
      {{"--s"},
       CommandLineFault::AmbiguousOption,
       "! option '--s' is ambiguous: --scale, --snapshot-dir"},
      {{"--s=2"},
       CommandLineFault::AmbiguousOption,
       "! option '--s' is ambiguous: --scale, --snapshot-dir"},
      {{"--ver"},
       CommandLineFault::AmbiguousOption,
       "! option '--ver' is ambiguous: --verbose, --version"},
      {{"--li"},
       CommandLineFault::AmbiguousOption,
       "! option '--li' is ambiguous: --list, --list-ports"},
      {{"--count"}, CommandLineFault::MissingValue, "! --count needs a value"},
      {{"--co"}, CommandLineFault::MissingValue, "! --count needs a value"},
      {{"-n"}, CommandLineFault::MissingValue, "! -n needs a value"},
      {{"-qn"}, CommandLineFault::MissingValue, "quiet ! -n needs a value"},
      {{"--snapshot-dir"}, CommandLineFault::MissingValue, "! --snapshot-dir needs a folder"},
      {{"--help=x"}, CommandLineFault::UnwantedValue, "! --help takes no value"},
      {{"--he=x"}, CommandLineFault::UnwantedValue, "! --help takes no value"},
      {{"--quiet="}, CommandLineFault::UnwantedValue, "! --quiet takes no value"},
      // What the user typed, quoted printable: the message stays one line.
      {{"--\x1b[2J"}, CommandLineFault::UnknownOption, "! unknown option '--\\x1b[2J'"},
      {{"-\n"}, CommandLineFault::UnknownOption, "! unknown option '-\\n'"},
      {{"--a\tb=c\n"}, CommandLineFault::UnknownOption, "! unknown option '--a\\tb'"},
      // getopt reads a bundle byte by byte; the message names the character typed, whole when it is
      // UTF-8 (a Latin-1 byte, or a lone lead byte, is one character).
      {{"-q\xc3\xa9"}, CommandLineFault::UnknownOption, "quiet ! unknown option '-\xc3\xa9'"},
      {{"-\xe2\x82\xacq"}, CommandLineFault::UnknownOption, "! unknown option '-\xe2\x82\xac'"},
      {{"-\xe9\xa0"}, CommandLineFault::UnknownOption, "! unknown option '-\xe9'"},
      {{"-\xc3q"}, CommandLineFault::UnknownOption, "! unknown option '-\xc3'"},
      // A "-" that ends a bundle is no "--" (mingw-w64's getopt passes over one inside a bundle).
      {{"-q-"}, CommandLineFault::UnknownOption, "quiet ! unknown option '-' in '-q-'"},
      {{"-1-", "COM1"}, CommandLineFault::UnknownOption, "once ! unknown option '-' in '-1-'"},
  };
  for (const auto& c : cases) {
    const CommandLine line = read(c.args);
    EXPECT_EQ(line.fault, c.fault) << joined(c.args);
    EXPECT_EQ(transcript(line), c.read) << joined(c.args);
  }
}

TEST(CommandLine, AnOptionIsNamedAsGivenAndAFaultNamesItsOption) {
  const CommandLine line = read({"-n", "1", "--co", "2", "--count=3", "-q", "--qu"});
  std::vector<std::string> names;
  for (const GivenOption& given : line.options) names.push_back(given.name);
  EXPECT_EQ(names, (std::vector<std::string>{"-n", "--count", "--count", "-q", "--quiet"}));

  EXPECT_EQ(read({"--sc"}).faultId, kScale);
  EXPECT_EQ(read({"-qn"}).faultId, kCount);
  EXPECT_EQ(read({"--help=1"}).faultId, kHelp);
  EXPECT_EQ(read({"--s"}).faultId, -1);
}

TEST(CommandLine, EachReadingStartsAfreshAndLeavesArgvAsItWas) {
  // A reading cut short inside a bundle, or after an operand, leaves getopt mid-way.
  EXPECT_EQ(transcript(read({"-xq"})), "! unknown option '-x'");
  EXPECT_EQ(transcript(read({"-n", "5"})), "count=5");
  EXPECT_EQ(transcript(read({"-qn"})), "quiet ! -n needs a value");
  EXPECT_EQ(transcript(read({"-v"})), "verbose");
  EXPECT_EQ(transcript(read({"a", "--bogus", "b"})), "| a ! unknown option '--bogus'");
  EXPECT_EQ(transcript(read({"c", "-q"})), "quiet | c");

  std::vector<const char*> args = {"program", "COM1", "-q", "COM2", "--", "-n"};
  const std::vector<const char*> before = args;
  readCommandLine(kTable, static_cast<int>(args.size()), args.data());
  EXPECT_EQ(args, before);
}

#ifndef _WIN32
TEST(CommandLine, OptionsAfterOperandsCountAlsoWithPosixlyCorrectSet) {
  ::setenv("POSIXLY_CORRECT", "1", 1);
  const std::string read_ = transcript(read({"COM1", "-q", "COM2"}));
  ::unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(read_, "quiet | COM1 COM2");
}
#endif

}  // namespace
