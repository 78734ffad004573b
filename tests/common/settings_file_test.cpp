// The settings file: its lines read as a command line (also under Wine), where it is looked for,
// and on POSIX the file on disk as it may be found there.
#include "common/settings_file.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

namespace {

// Checks how settings text becomes command-line options, which options stop a file from being
// read, where the file is looked for and what the help says of it. Most cases run through read(),
// which hands the text to readSettingsText under the file name "F" with kTable and a home folder,
// and through transcript(), which flattens the options and the fault into one string to compare.
// The ids here double as positions in kTable, so the two must keep the same order. Expected paths,
// separators and character bytes differ between Windows and POSIX.
enum { kOutput, kScale, kSnapshotDir, kQuiet, kLowCpu, kHelp, kVersion, kList, kNoConfig };

// Rows stand in the order of the enum, because transcript() finds a row by its id. The text after
// an id is what a missing value's message asks for: "--scale needs a number: 1, 2, 3 or 4", where
// --snapshot-dir, without such a text, just "needs a value". Two names start with "s", which the
// case of the ambiguous 's' relies on.
const std::vector<CommandLineOption> kTable = {
    {"output", 'o', true, kOutput},          {"scale", 0, true, kScale, "a number: 1, 2, 3 or 4"},
    {"snapshot-dir", 0, true, kSnapshotDir}, {"quiet", 'q', false, kQuiet},
    {"low-cpu", 0, false, kLowCpu},          {"help", 'h', false, kHelp},
    {"version", 0, false, kVersion},         {"list", 0, false, kList},
    {"no-config", 0, false, kNoConfig},
};

#ifdef _WIN32
const char* const kHome = "C:\\Users\\u";
#else
// Absolute and without a slash at its end, so that "~/clip.gif" gives "/home/u/clip.gif" with a
// single slash.
const char* const kHome = "/home/u";
#endif

// The reading in one line: each option as the command line would give it ("--scale=2",
// "--quiet") with the line it came from, then "!" and the fault.
std::string transcript(const SettingsFile& settings) {
  std::string text;
  for (const SettingsLine& line : settings.lines) {
    // The name read already carries its dashes ("--scale"), unlike the names in kTable; nothing
    // here adds them.
    text += (text.empty() ? "" : " ") + line.where + " " + line.option.name;
    // at() throws for an id outside the table, a negative one included, since the cast makes it
    // huge.
    const CommandLineOption& option = kTable.at(static_cast<std::size_t>(line.option.id));
    // An option that takes a value shows its '=' even when the value is empty, so "--scale=" could
    // not pass for "--scale".
    if (option.takesValue) text += "=" + line.option.value;
  }
  if (!settings.error.empty()) text += (text.empty() ? "! " : " ! ") + settings.error;
  return text;
}

// An empty home stands for a system where no home folder is known.
std::string read(const std::string& text, const std::string& home = kHome) {
  return transcript(readSettingsText(text, "F", kTable, home));
}

TEST(SettingsFile, EachLineIsTheCommandLinesLongOption) {
  // Long, but within the limit of 8192 bytes a line: with "output = " before it the line has 4009.
  const std::string longPath(4000, 'x');
  const struct {
    std::string text;
    std::string read;
  } cases[] = {
      {"", ""},
      {"# a comment\n\n   \n\t# an indented one\n#scale = 7\n", ""},
      {"scale = 2\n", "F:1 --scale=2"},
      {"scale=2", "F:1 --scale=2"},  // the last line needs no line end
      {"  scale \t=\t 2  \n", "F:1 --scale=2"},
      {"snapshot-dir = My Shots\n", "F:1 --snapshot-dir=My Shots"},
      {"output = a=b.png\n", "F:1 --output=a=b.png"},          // the first '=' ends the name
      {"output = take #1.png\n", "F:1 --output=take #1.png"},  // '#' is a comment only first
      {"output = -\n", "F:1 --output=-"},
      {"quiet\nlow-cpu\n", "F:1 --quiet F:2 --low-cpu"},
      {"scale = 2\nscale = 3\n", "F:1 --scale=2 F:2 --scale=3"},  // the last counts, as on
                                                                  // the command line
      {"# settings\n\nquiet\n", "F:3 --quiet"},  // comments and blanks count as lines
      // A file written on Windows, with a byte order mark at its start.
      {"scale = 2\r\nquiet\r\n", "F:1 --scale=2 F:2 --quiet"},
      {"\xef\xbb\xbfscale = 2\r\n", "F:1 --scale=2"},
      {"\xef\xbb\xbf# with a mark\r\n\r\nquiet", "F:3 --quiet"},
      {"output = " + longPath + "\n", "F:1 --output=" + longPath},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.read) << c.text;
}

// The file is UTF-8; the command line comes as bytes (POSIX) or in the ANSI code page (Windows).
TEST(SettingsFile, ValuesAreTheCommandLinesText) {
#ifdef _WIN32
  // The expected bytes hold for one code page only: in 1252 "é" is E9 and the euro sign 80. The
  // skip leaves the test here.
  if (GetACP() != 1252) GTEST_SKIP() << "the cases are for code page 1252, not " << GetACP();
  EXPECT_EQ(read("output = caf\xc3\xa9.png\n"), "F:1 --output=caf\xe9.png");
  EXPECT_EQ(read("output = \xe2\x82\xac.png\n"), "F:1 --output=\x80.png");  // the euro sign
  // U+65E5 has no place in code page 1252, so the line is refused rather than read with a
  // substitute character. The message quotes the bytes as they stood in the file.
  EXPECT_EQ(read("output = \xe6\x97\xa5.png\n"),
            "! F:1: '\xe6\x97\xa5.png' is not UTF-8, or has a character this system's code page "
            "lacks");
  // E9 would open a three-byte sequence in UTF-8, and the '.' after it cannot continue one. It is
  // refused although E9 alone is "é" in this code page.
  EXPECT_EQ(read("output = caf\xe9.png\n"),
            "! F:1: 'caf\xe9.png' is not UTF-8, or has a character this system's code page lacks");
#else
  // On POSIX the bytes pass through unchanged, whether they are valid UTF-8 or, as in the next
  // case, not.
  EXPECT_EQ(read("output = caf\xc3\xa9.png\n"), "F:1 --output=caf\xc3\xa9.png");
  EXPECT_EQ(read("output = caf\xe9.png\n"), "F:1 --output=caf\xe9.png");  // a Latin-1 name
#endif
}

TEST(SettingsFile, ALeadingTildeIsTheHomeFolderInEveryValue) {
#ifdef _WIN32
  // Just the '~' is replaced; the rest of the value keeps its slashes, hence the mixed separators.
  const std::string pictures = "C:\\Users\\u/Pictures/Qavel";
#else
  const std::string pictures = "/home/u/Pictures/Qavel";
#endif
  const struct {
    std::string text;
    std::string read;
  } cases[] = {
      {"snapshot-dir = ~/Pictures/Qavel", "F:1 --snapshot-dir=" + pictures},
      {"snapshot-dir = ~", "F:1 --snapshot-dir=" + std::string(kHome)},
      {"output = ~/clip.gif", "F:1 --output=" + std::string(kHome) + "/clip.gif"},
      {"snapshot-dir = ~other/shots", "F:1 --snapshot-dir=~other/shots"},  // no user's name
      {"snapshot-dir = shots/~/x", "F:1 --snapshot-dir=shots/~/x"},
      {"snapshot-dir = ~shots", "F:1 --snapshot-dir=~shots"},
#ifdef _WIN32
      {"snapshot-dir = ~\\Pictures", "F:1 --snapshot-dir=C:\\Users\\u\\Pictures"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.read) << c.text;
#ifdef _WIN32
  const std::string variable = "USERPROFILE";
#else
  const std::string variable = "HOME";
#endif
  EXPECT_EQ(read("quiet\nsnapshot-dir = ~/shots\n", ""),
            "F:1 --quiet ! F:2: '~/shots': no home folder for the '~' (" + variable +
                " names no absolute folder)");
  // Without a '~' in the value, a missing home folder is no fault.
  EXPECT_EQ(read("snapshot-dir = shots\n", ""), "F:1 --snapshot-dir=shots");
}

TEST(SettingsFile, ABadLineIsOneLineNamingTheFileAndTheLineAndEndsTheReading) {
  // The long value makes a line of 8209 bytes, just over the limit. The NUL case gives its length,
  // 11 (nine characters, the NUL and the line end), as the string would otherwise stop at the NUL.
  // "scale = 9 = 3" is read as the value "9 = 3": this reading does not check a value against the
  // numbers that the option's text names.
  const struct {
    std::string text;
    std::string read;
  } cases[] = {
      {"quiet = yes\n", "! F:1: --quiet takes no value: write 'quiet' alone"},
      {"quiet =\n", "! F:1: --quiet takes no value: write 'quiet' alone"},
      {"scale\n", "! F:1: --scale needs a number: 1, 2, 3 or 4"},
      {"scale =  \n", "! F:1: --scale needs a number: 1, 2, 3 or 4"},
      {"snapshot-dir\n", "! F:1: --snapshot-dir needs a value"},
      {"bogus = 1\n", "! F:1: unknown option 'bogus'"},
      {"snapshot dir = x\n", "! F:1: unknown option 'snapshot dir'"},
      {"= 2\n", "! F:1: no option's name before the '='"},
      // Names in full only: an abbreviation unique today may be ambiguous after the next release.
      {"sc = 2\n", "! F:1: 'sc' is short for --scale: write the name in full"},
      {"s = 2\n",
       "! F:1: unknown option 's' (--scale, --snapshot-dir start so: write one in full)"},
      {"o = x.png\n", "! F:1: 'o' is short for --output: write the name in full"},
      {"--scale = 2\n", "! F:1: '--scale': write the name without dashes, as in 'scale = 2'"},
      {"help\n", "! F:1: --help belongs on the command line, not in a settings file"},
      {"version\n", "! F:1: --version belongs on the command line, not in a settings file"},
      {"list\n", "! F:1: --list belongs on the command line, not in a settings file"},
      {"no-config\n", "! F:1: --no-config belongs on the command line, not in a settings file"},
      {"snapshot-dir = \"My Shots\"\n",
       "! F:1: a value is written without quotes: snapshot-dir = My Shots"},
      {"snapshot-dir = 'My Shots'\n",
       "! F:1: a value is written without quotes: snapshot-dir = My Shots"},
      {"output = " + std::string(8200, 'x') + "\n",
       "! F:1: longer than 8192 bytes: not a settings line"},
      {std::string("scale = 2\0\n", 11), "! F:1: a NUL byte: a settings file is text"},
      {"\xff\xfes\0c\0a\0l\0e\0", "! F: UTF-16 text; save it as UTF-8"},
      {"bogus\x1b[2J\n", "! F:1: unknown option 'bogus\\x1b[2J'"},  // printable, one line
      // The lines before a fault are read, those after it not.
      {"scale = 2\n\nbogus\nquiet\n", "F:1 --scale=2 ! F:3: unknown option 'bogus'"},
      {"quiet\r\nscale = 9 = 3\r\nbogus\r\n",
       "F:1 --quiet F:2 --scale=9 = 3 ! F:3: unknown "
       "option 'bogus'"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), c.read) << c.text;
  // The file's name as messages name it: printable.
  EXPECT_EQ(transcript(readSettingsText("bogus", "/tmp/a\nb.conf", kTable, kHome)),
            "! /tmp/a\\nb.conf:1: unknown option 'bogus'");
}

TEST(SettingsFile, TheCommandLineOnlyOptionsReadNoFile) {
  // Takes the arguments by value, so that a program name can go in front, where argv has it.
  const auto readsNone = [](std::vector<const char*> args) {
    args.insert(args.begin(), "program");
    const CommandLine line = readCommandLine(kTable, static_cast<int>(args.size()), args.data());
    return readsNoSettingsFile(line, kTable);
  };
  EXPECT_FALSE(readsNone({}));
  // --output takes the next argument whatever it looks like, so "--no-config" is a file name here;
  // a plain search of the arguments for that text would get this wrong.
  EXPECT_FALSE(readsNone({"--scale", "2", "-q", "--output", "--no-config"}));  // a value
  // "--no-c" counts too: the command line accepts an abbreviation that fits one option, while a
  // settings file wants the full name.
  for (const char* option : {"--no-config", "--help", "-h", "--version", "--list", "--no-c"})
    EXPECT_TRUE(readsNone({"--scale", "2", option})) << option;
}

TEST(SettingsFile, WhereItIsLookedFor) {
#ifdef _WIN32
  // An absolute folder gets one separator before "Qavel", whether or not it ends in one, and its
  // own slashes stay as they are. A relative, empty or unset folder gives an empty path, which
  // means no file.
  const struct {
    const char* appData;
    const char* path;
  } cases[] = {
      {"C:\\Users\\u\\AppData\\Roaming", "C:\\Users\\u\\AppData\\Roaming\\Qavel\\viewer.conf"},
      {"C:\\Users\\u\\AppData\\Roaming\\", "C:\\Users\\u\\AppData\\Roaming\\Qavel\\viewer.conf"},
      {"D:/roaming", "D:/roaming\\Qavel\\viewer.conf"},
      {"\\\\server\\users\\u", "\\\\server\\users\\u\\Qavel\\viewer.conf"},
      {"C:\\", "C:\\Qavel\\viewer.conf"},
      {"AppData", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settingsFilePathFrom(c.appData, "viewer.conf"), c.path)
        << (c.appData ? c.appData : "(unset)");
  }
#else
  // An absolute configHome wins; otherwise an absolute home with "/.config" is used; with neither,
  // the path is empty. A slash at the end is not doubled, even for the root: "/" gives
  // "/qavel/viewer.conf".
  const struct {
    const char* configHome;
    const char* home;
    const char* path;
  } cases[] = {
      {"/home/u/.local/config", "/home/u", "/home/u/.local/config/qavel/viewer.conf"},
      {"/cfg/", "/home/u", "/cfg/qavel/viewer.conf"},
      {"/", "/home/u", "/qavel/viewer.conf"},
      // Unset, empty or relative: "~/.config" (the XDG base directories).
      {nullptr, "/home/u", "/home/u/.config/qavel/viewer.conf"},
      {"", "/home/u", "/home/u/.config/qavel/viewer.conf"},
      {"config", "/home/u", "/home/u/.config/qavel/viewer.conf"},
      {nullptr, "/home/u/", "/home/u/.config/qavel/viewer.conf"},
      {nullptr, "/", "/.config/qavel/viewer.conf"},
      // Nowhere to look.
      {nullptr, nullptr, ""},
      {"", "", ""},
      {"config", "home/u", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settingsFilePathFrom(c.configHome, c.home, "viewer.conf"), c.path)
        << (c.configHome ? c.configHome : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
#endif
}

TEST(SettingsFile, TheHelpSaysWhereItIsReadFromAndWhenNot) {
#ifdef _WIN32
  const std::string path = "C:\\Users\\u\\AppData\\Roaming\\Qavel\\viewer.conf";
  const std::string place = "(%APPDATA%\\Qavel\\viewer.conf)";
#else
  const std::string path = "/home/u/.config/qavel/viewer.conf";
  const std::string place =
      "($XDG_CONFIG_HOME/qavel/viewer.conf, else ~/.config/qavel/viewer.conf)";
#endif
  const std::string help = settingsFileHelp(path, "viewer.conf", kTable, "scale = 2", "--scale 2");
  // rfind from position 0 can match only at the start, so this asks whether the help begins with
  // the heading.
  EXPECT_EQ(help.rfind("Files:\n", 0), 0u);
  // The path must stand on a line of its own, unbroken, however the text around it is wrapped.
  EXPECT_NE(help.find("\n" + path + "\n"), std::string::npos) << help;
  // Turns line ends into spaces, so that a sentence is found wherever the help happens to wrap it.
  const auto flowing = [](std::string text) {
    for (char& c : text) c = c == '\n' ? ' ' : c;
    return text;
  };
  EXPECT_NE(flowing(help).find("(not with --help, --version, --list or --no-config)"),
            std::string::npos)
      << help;
  // An empty path is what settingsFilePathFrom gives when there is nowhere to look; the help then
  // names the general place instead of a path.
  const std::string none = settingsFileHelp("", "viewer.conf", kTable, "scale = 2", "--scale 2");
  EXPECT_NE(flowing(none).find("No settings file " + place + " is read here"), std::string::npos)
      << none;
  for (const std::string& text : {help, none}) {
    std::size_t start = 0;
    // start moves just past each line end, so an empty line comes out as an empty string, which
    // passes both checks below.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = text.substr(start, end - start);
      EXPECT_LE(line.size(), 92u) << line;
      EXPECT_NE(line.rfind(' ', 0), 0u) << "indented: " << line;  // the manual page's own
    }
  }
}

}  // namespace
