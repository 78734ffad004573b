/*
 * Runs command lines, and on POSIX systems a settings file too, through parseViewerOptions and
 * checks the options, the result and the message that come back. Most tests are tables: each row's
 * arguments go through parse, which puts a program name in front, and the outcome is compared with
 * the row. A device path given to --port is reached as COM255 by way of the environment variable
 * QAVEL_COM255, so the tests that check this variable share it as process-wide state and set it
 * before each reading that depends on it. The last tests check the escaping that messages rely on,
 * and the help and version texts.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/printable_text.h"

namespace {

// The outcome of one reading, returned by value so that a test can call parse and look at a single
// field in one expression.
struct Parsed {
  OptionsResult result;
  ViewerOptions options;
  std::string error;
};

// Takes the arguments without a program name. The vector is a copy, so the name put in front does
// not reach the caller's table row, which is const and is used again for the failure text.
Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "qavel-viewer");
  Parsed parsed{OptionsResult::Run, {}, ""};
  // The count includes the inserted name. Unlike main's argv, this array has no null pointer after
  // its last element, so the count alone marks the end.
  parsed.result =
      parseViewerOptions(static_cast<int>(args.size()), args.data(), parsed.options, parsed.error);
  return parsed;
}

// These defaults are also what the later tables expect for an option that a row leaves out, such
// as a scale of 1 for a row with only --port.
TEST(ViewerOptions, WithoutOptionsTheViewerStartsAsItAlwaysHas) {
  const Parsed parsed = parse({});
  EXPECT_EQ(parsed.result, OptionsResult::Run);
  EXPECT_EQ(parsed.options.scale, 1);
  EXPECT_EQ(parsed.options.portLink, "");
  EXPECT_EQ(parsed.options.portShown, "");
  EXPECT_EQ(parsed.options.snapshotDir, "");
}

// One port has two spellings here: shown is the name for the caption and link is the name to open.
// "Com12" is shown as COM12 on both platforms, but on Windows its link carries the device prefix.
// A device path is shown as given while its link is COM255, with the path itself kept in
// QAVEL_COM255.
TEST(ViewerOptions, GoodValues) {
  const struct {
    std::vector<const char*> args;
    int scale;
    const char* shown;
    const char* link;
  } cases[] = {
      {{"--scale", "1"}, 1, "", ""},
      {{"--scale", "2"}, 2, "", ""},
      {{"--scale=3"}, 3, "", ""},
      {{"--scale", "4"}, 4, "", ""},
      {{"--scale", "2", "--scale", "3"}, 3, "", ""},  // the last one counts
      {{"--scale", "2", "--"}, 2, "", ""},            // "--" ends the options
      {{"--port", "COM3"}, 1, "COM3", "COM3"},
      {{"--port=com3"}, 1, "COM3", "COM3"},  // the caption spells it as the digit key would
      // A USB identity as given, looked up only when the port is opened (and at each reopen).
      {{"--port", "usb:0403:6001"}, 1, "usb:0403:6001", "usb:0403:6001"},
      {{"--port=USB:10C4:EA60:0001"}, 1, "USB:10C4:EA60:0001", "USB:10C4:EA60:0001"},
#ifdef _WIN32
      {{"--port", "Com12"}, 1, "COM12", "\\\\.\\COM12"},  // Windows' name for COM10 and above
      {{"--port", "COM255", "--scale", "2"}, 2, "COM255", "\\\\.\\COM255"},
#else
      {{"--port", "Com12"}, 1, "COM12", "COM12"},
      {{"--port", "COM255", "--scale", "2"}, 2, "COM255", "COM255"},
      {{"--port", "/dev/ttyUSB0"}, 1, "/dev/ttyUSB0", "COM255"},
      {{"--port=/dev/serial/by-id/usb-Adapter_0001-if00-port0"},
       1,
       "/dev/serial/by-id/usb-Adapter_0001-if00-port0",
       "COM255"},
#endif
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.args);
    // Labels a failure with the first two arguments run together, so {"--scale", "2"} reads
    // "--scale2". A row therefore needs at least one argument, and one with a single argument adds
    // nothing.
    const std::string what = c.args[0] + std::string(c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(parsed.result, OptionsResult::Run) << what << ": " << parsed.error;
    EXPECT_EQ(parsed.options.scale, c.scale) << what;
    EXPECT_EQ(parsed.options.portShown, c.shown) << what;
    EXPECT_EQ(parsed.options.portLink, c.link) << what;
  }
}

// --reconnect resolves the port again at every look, from the text as the user typed it.
TEST(ViewerOptions, LowCpuAndReconnectAreFlagsAndThePortIsKeptAsTyped) {
  EXPECT_FALSE(parse({}).options.lowCpu);
  EXPECT_FALSE(parse({}).options.reconnect);
  EXPECT_EQ(parse({}).options.portTyped, "");
  // "--low" is accepted for --low-cpu because no other option begins that way.
  const Parsed both = parse({"--low", "--reconnect", "--port", "com7"});
  ASSERT_EQ(both.result, OptionsResult::Run) << both.error;
  EXPECT_TRUE(both.options.lowCpu);
  EXPECT_TRUE(both.options.reconnect);
  // The shown name is put in capitals while the typed text keeps its own: "com7" gives COM7 and
  // com7.
  EXPECT_EQ(both.options.portShown, "COM7");
  EXPECT_EQ(both.options.portTyped, "com7");
  // The typed text follows the last --port, as the scale follows the last --scale.
  EXPECT_EQ(parse({"--port", "COM2", "--port=COM3"}).options.portTyped, "COM3");
  // A flag refuses a value in either form: after "=" it is an error at once, and as a separate
  // word it is an argument that belongs to no option.
  EXPECT_EQ(parse({"--low-cpu=1"}).result, OptionsResult::Error);
  EXPECT_EQ(parse({"--reconnect", "yes"}).result, OptionsResult::Error);
}

// The folder's text comes through unchanged, with its spaces, backslashes, closing slash or
// leading dash. The reading does not need the folder to exist.
TEST(ViewerOptions, SnapshotDirTakesTheFolderAsWritten) {
  const struct {
    std::vector<const char*> args;
    const char* folder;
  } cases[] = {
      {{"--snapshot-dir", "shots"}, "shots"},
      {{"--snapshot-dir=/home/me/Qavel shots/"}, "/home/me/Qavel shots/"},
      {{"--snapshot-dir", "C:\\Users\\me\\Pictures"}, "C:\\Users\\me\\Pictures"},
      {{"--snapshot-dir", "-shots"}, "-shots"},  // the value after the option, as --port takes it
      {{"--snapshot-dir", "a", "--scale", "2", "--snapshot-dir", "b"}, "b"},  // the last counts
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.result, OptionsResult::Run) << c.folder << ": " << parsed.error;
    EXPECT_EQ(parsed.options.snapshotDir, c.folder);
  }
}

#ifndef _WIN32
// A path is reached as COM255; a later --port counts instead, and COM255 is then what it was.
TEST(ViewerOptions, APortGivenAgainReplacesAPathGivenBefore) {
  // In the first row the path puts /dev/ttyUSB7 into QAVEL_COM255, then COM255 takes its place and
  // the variable is unset again. In the second row the same step brings back /dev/ttyS9. In the
  // last two rows a path comes last, so the variable keeps that path.
  const struct {
    const char* before;  // QAVEL_COM255 at start; nullptr: unset
    std::vector<const char*> args;
    const char* link;
    const char* com255;  // QAVEL_COM255 after the reading; nullptr: unset
  } cases[] = {
      {nullptr, {"--port", "/dev/ttyUSB7", "--port", "COM255"}, "COM255", nullptr},
      {"/dev/ttyS9", {"--port=/dev/ttyUSB7", "--port", "com255"}, "COM255", "/dev/ttyS9"},
      {nullptr, {"--port", "/dev/ttyUSB7", "--port", "COM3"}, "COM3", nullptr},
      {nullptr, {"--port", "COM3", "--port", "/dev/ttyUSB7"}, "COM255", "/dev/ttyUSB7"},
      {"/dev/ttyS9",
       {"--port", "/dev/ttyUSB7", "--port", "/dev/ttyACM0"},
       "COM255",
       "/dev/ttyACM0"},
  };
  for (const auto& c : cases) {
    // The variable outlives a reading, so every row sets its own starting state: the second row
    // ends with /dev/ttyS9 in it, and the third needs it unset.
    if (c.before != nullptr) {
      setenv("QAVEL_COM255", c.before, 1);
    } else {
      unsetenv("QAVEL_COM255");
    }
    const Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.result, OptionsResult::Run) << parsed.error;
    EXPECT_EQ(parsed.options.portLink, c.link) << c.args.back();
    const char* com255 = std::getenv("QAVEL_COM255");
    // getenv returns null for an unset variable, and a std::string cannot be built from null. The
    // marker also keeps unset apart from set but empty.
    EXPECT_EQ(com255 == nullptr ? std::string("(unset)") : std::string(com255),
              c.com255 == nullptr ? std::string("(unset)") : std::string(c.com255))
        << c.args.front() << " ... " << c.args.back();
  }
  // The last row leaves a path in the variable, which later tests in this process would otherwise
  // inherit.
  unsetenv("QAVEL_COM255");
}

// The settings file's lines come first: a port path there and COM255 on the command line leave
// COM255 what it was, as they would on one command line.
TEST(ViewerOptions, TheSettingsFileComesBeforeTheCommandLine) {
  // mkdtemp writes the folder's real name over the six X characters, so this has to be a writable
  // array and not a pointer to a literal.
  char folder[] = "/tmp/qavel-test-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/viewer.conf";
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs("port = /dev/ttyUSB7\nscale = 2\n", file);
  std::fclose(file);
  // Stands in for parse because it passes the settings file's path as the last argument. The
  // caller supplies the options, a new object for each reading, so that no value carries over from
  // the one before.
  const auto read = [&](std::vector<const char*> args, ViewerOptions& options) {
    args.insert(args.begin(), "qavel-viewer");
    std::string error;
    const OptionsResult result =
        parseViewerOptions(static_cast<int>(args.size()), args.data(), options, error, path);
    EXPECT_EQ(error, "");
    return result;
  };
  // Gives the variable a value that differs from the file's path, so that a restored variable can
  // be told from one the file has changed.
  setenv("QAVEL_COM255", "/dev/ttyS9", 1);
  ViewerOptions options;
  // The file's path takes over COM255 first, then the command line's COM255 gives the variable its
  // old value back. The scale of 2 still comes from the file, since the command line names none.
  EXPECT_EQ(read({"--port", "COM255"}, options), OptionsResult::Run);
  EXPECT_EQ(options.scale, 2);
  EXPECT_EQ(options.portShown, "COM255");
  EXPECT_STREQ(std::getenv("QAVEL_COM255"), "/dev/ttyS9");
  // With no arguments the file's port stands, so this time its path stays in the variable.
  ViewerOptions fileAlone;
  EXPECT_EQ(read({}, fileAlone), OptionsResult::Run);
  EXPECT_EQ(fileAlone.portShown, "/dev/ttyUSB7");
  EXPECT_STREQ(std::getenv("QAVEL_COM255"), "/dev/ttyUSB7");
  // With --no-config the same file counts for nothing: the scale is 1 and not the file's 2.
  ViewerOptions none;
  EXPECT_EQ(read({"--no-config"}, none), OptionsResult::Run);
  EXPECT_EQ(none.scale, 1);
  EXPECT_EQ(none.portShown, "");
  unsetenv("QAVEL_COM255");
  // rmdir removes only an empty folder, so the file has to go first.
  std::remove(path.c_str());
  ::rmdir(folder);
}
#endif

// The spellings getopt_long gives every program, through the viewer's own reading.
TEST(ViewerOptions, ReadsTheSpellingsOfOtherCommandLines) {
  // Turns every kind of result into one line of text, so that a single table can hold good
  // readings, help, version, lists and errors side by side.
  const auto read = [](std::vector<const char*> args) -> std::string {
    const Parsed parsed = parse(std::move(args));
    switch (parsed.result) {
      case OptionsResult::Run:
        return "scale " + std::to_string(parsed.options.scale) + ", port " +
               parsed.options.portShown + ", dir " + parsed.options.snapshotDir;
      case OptionsResult::Help:
        return "help";
      case OptionsResult::Version:
        return "version";
      case OptionsResult::List:
        return parsed.options.json ? "list as JSON" : "list";
      case OptionsResult::Error:
        break;
      // Has a prefix of its own, so a failure over the settings file cannot match a row that
      // expects a command-line error.
      case OptionsResult::SettingsError:
        return "settings error: " + parsed.error;
    }
    return "error: " + parsed.error;
  };
  // A shortened name counts when just one option begins with it: "--sc" can only be --scale, while
  // "--s" also fits --snapshot-dir and is refused with both names. Messages give the full name
  // even when the short one was typed, so "--po" without a value is reported as --port.
  const struct {
    std::vector<const char*> args;
    const char* read;
  } cases[] = {
      {{"--scale=2", "--port", "com3", "--snapshot-dir", "s"}, "scale 2, port COM3, dir s"},
      {{"--sc", "2"}, "scale 2, port , dir "},
      {{"--sc=3", "--po=COM4", "--sn", "shots"}, "scale 3, port COM4, dir shots"},
      {{"--snap=", "x"}, "error: --snapshot-dir takes a folder, not ''"},
      {{"--he"}, "help"},
      {{"--v"}, "version"},
      {{"--scale", "2", "--", "COM3"},
       "error: unexpected argument 'COM3' (a port is given with --port)"},
      {{"COM3", "--help"}, "help"},  // options count wherever they stand
      {{"--s", "2"}, "error: option '--s' is ambiguous: --scale, --snapshot-dir"},
      {{"--s=2"}, "error: option '--s' is ambiguous: --scale, --snapshot-dir"},
      {{"-s", "2"}, "error: unknown option '-s'"},  // the viewer has no short options
      {{"--foo=1"}, "error: unknown option '--foo'"},
      {{"--sc"}, "error: --scale needs a number: 1, 2, 3 or 4"},
      {{"--po"}, "error: --port needs a port: COMn (n from 1 to 255)"},
      {{"--snap"}, "error: --snapshot-dir needs a folder to keep the snapshots in"},
      {{"--help=x"}, "error: --help takes no value"},
      {{"--vers=1"}, "error: --version takes no value"},
      {{"--list"}, "list"},
      {{"--li", "--js"}, "list as JSON"},
      {{"--json", "--scale=2", "--list"}, "list as JSON"},  // in any order
      {{"--list", "--help"}, "help"},
      {{"--json"}, "error: --json goes with --list"},
      {{"--list", "--bogus"}, "error: unknown option '--bogus'"},
      {{"--list=x"}, "error: --list takes no value"},
  };
  // Compares only as many characters as the row gives, so a message may go on after them, as the
  // one for --port can where device paths are also accepted.
  for (const auto& c : cases) {
    const std::string got = read(c.args);
    EXPECT_EQ(got.substr(0, std::strlen(c.read)), c.read) << c.args[0];
  }
}

// Options are read from left to right, and the first --help, --version or unknown option settles
// the result. That is why "--help --bogus" is help and "--bogus --help" is an error. --list does
// not end the reading in this way: a later --help or unknown option still counts.
TEST(ViewerOptions, HelpAndVersionEndTheReadingWhereTheyStand) {
  EXPECT_EQ(parse({"--help"}).result, OptionsResult::Help);
  EXPECT_EQ(parse({"--version"}).result, OptionsResult::Version);
  EXPECT_EQ(parse({"--scale", "2", "--version", "--help"}).result, OptionsResult::Version);
  EXPECT_EQ(parse({"--help", "--bogus"}).result, OptionsResult::Help);
  EXPECT_EQ(parse({"--bogus", "--help"}).result, OptionsResult::Error);
}

TEST(ViewerOptions, BadOptionsAndValuesSayWhatIsWrong) {
  // Here error is a fragment that may stand anywhere in the message. This lets one row serve both
  // platforms, whose lists of accepted port forms differ in the middle of the text.
  const struct {
    std::vector<const char*> args;
    const char* error;
  } cases[] = {
      {{"--scale", "0"}, "--scale takes 1, 2, 3 or 4, not '0'"},
      {{"--scale", "5"}, "--scale takes 1, 2, 3 or 4, not '5'"},
      {{"--scale", "22"}, "--scale takes 1, 2, 3 or 4, not '22'"},
      {{"--scale", " 2"}, "--scale takes 1, 2, 3 or 4, not ' 2'"},
      {{"--scale=2x"}, "--scale takes 1, 2, 3 or 4, not '2x'"},
      {{"--scale="}, "--scale takes 1, 2, 3 or 4, not ''"},
      {{"--scale"}, "--scale needs a number: 1, 2, 3 or 4"},
      {{"--port"}, "--port needs a port: COMn"},
      {{"--port", "COM0"}, "--port takes COMn (n from 1 to 255)"},
      {{"--port", "COM256"}, "--port takes COMn (n from 1 to 255)"},
      {{"--port", "ttyUSB0"}, "not 'ttyUSB0'"},
      {{"--port="}, "not ''"},
      {{"--port", "usb:403:6001"}, "or usb:VID:PID[:SERIAL], not 'usb:403:6001'"},
      {{"--port", "usb:0403:6001:"}, "not 'usb:0403:6001:'"},
      {{"--port", "usb:0403:600g"}, "not 'usb:0403:600g'"},
      {{"--port", "usb:0403-6001"}, "not 'usb:0403-6001'"},
      {{"--ports", "COM1"}, "unknown option '--ports'"},
      {{"--scale2"}, "unknown option '--scale2'"},
      {{"--snapshot-dir"}, "--snapshot-dir needs a folder to keep the snapshots in"},
      {{"--snapshot-dir", ""}, "--snapshot-dir takes a folder, not ''"},
      {{"--snapshot-dir="}, "--snapshot-dir takes a folder, not ''"},
      {{"--scale", "2", "--snapshot-dir"}, "--snapshot-dir needs a folder"},
      {{"--snapshot-dirs=shots"}, "unknown option '--snapshot-dirs'"},
      {{"-h"}, "unknown option '-h'"},
      {{"COM3"}, "unexpected argument 'COM3' (a port is given with --port)"},
      {{"--", "--help"}, "unexpected argument '--help' (a port is given with --port)"},
      {{"--", "COM3"}, "unexpected argument 'COM3'"},
      // What the user typed is quoted printable: the message stays one line, and a terminal
      // sees no escape sequence.
      {{"--port=COM1\n"}, "not 'COM1\\n'"},
      {{"--scale", "2\r\t"}, "not '2\\r\\t'"},
      {{"--\x1b[2J"}, "unknown option '--\\x1b[2J'"},
      {{"\x7f"}, "unexpected argument '\\x7f'"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = parse(c.args);
    EXPECT_EQ(parsed.result, OptionsResult::Error) << c.args[0];
    EXPECT_NE(parsed.error.find(c.error), std::string::npos)
        << c.args[0] << ": \"" << parsed.error << "\"";
    // Where char is signed, bytes from 0x80 up are negative, so c < 0 lets UTF-8 text through. A
    // newline (0x0A) or an escape (0x1B) fails. The byte 0x7F passes this test, and the table's
    // last row covers it.
    for (const char c : parsed.error) {
      EXPECT_TRUE(c < 0 || c >= 0x20) << "printable and one line: " << parsed.error;
    }
  }
}

TEST(ViewerOptions, PrintableTextWritesControlCharactersAsEscapes) {
  // Backslashes are not doubled, so a Windows device name stays readable in a message.
  EXPECT_EQ(printableText("/dev/ttyUSB0 (adapter) \\\\.\\COM12 \xc3\xa9"),
            "/dev/ttyUSB0 (adapter) \\\\.\\COM12 \xc3\xa9");  // as typed, UTF-8 too
  // The length of 11 is given because the text holds a zero byte, at which a string built from the
  // bare literal would end. That byte comes out as \x00, and the e after it is the letter.
  EXPECT_EQ(printableText(std::string("a\nb\tc\rd\x1b\x7f\0e", 11)),
            "a\\nb\\tc\\rd\\x1b\\x7f\\x00e");
}

TEST(ViewerOptions, PrintableUtf8TextAlsoEscapesEveryByteThatIsNotUtf8) {
  struct Case {
    const char* what;
    // These are std::string and not const char* because the second row has a zero byte in its text
    // and gives the length, 10, itself.
    std::string text, printable;
  };
  // The rows stand on both sides of each limit. F4 8F BF BF is U+10FFFF and stays, while F4 90 80
  // 80 is one past it and is escaped byte by byte. ED 9F BF is the last character before the
  // surrogates and stays, while ED A0 80 is the first surrogate. C2 80 is a C1 control, but C2 A0
  // is a no-break space and is kept.
  const Case cases[] = {
      {"one to four bytes, the largest of each",
       "\x7f/\xc3\xa9 \xdf\xbf \xe2\x82\xac \xef\xbf\xbf \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
       "\\x7f/\xc3\xa9 \xdf\xbf \xe2\x82\xac \xef\xbf\xbf \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
      {"controls as printableText writes them", std::string("a\nb\tc\rd\x1b\0e", 10),
       "a\\nb\\tc\\rd\\x1b\\x00e"},
      {"a path in Latin-1", "/tmp/x/\xff\xfe-port caf\xe9", "/tmp/x/\\xff\\xfe-port caf\\xe9"},
      {"C1 controls, as CSI",
       "\xc2\x9b"
       "2J \xc2\x80 \xc2\xa0",
       "\\xc2\\x9b2J \\xc2\\x80 \xc2\xa0"},
      {"continuation bytes alone", "\x80\xbf", "\\x80\\xbf"},
      {"a sequence cut short, at the end and before ASCII", "\xe2\x82 \xf0\x9f\x98",
       "\\xe2\\x82 \\xf0\\x9f\\x98"},
      {"overlong forms", "\xc0\xaf \xc1\xbf \xe0\x9f\xbf \xf0\x8f\xbf\xbf",
       "\\xc0\\xaf \\xc1\\xbf \\xe0\\x9f\\xbf \\xf0\\x8f\\xbf\\xbf"},
      {"surrogates", "\xed\xa0\x80 \xed\xbf\xbf \xed\x9f\xbf",
       "\\xed\\xa0\\x80 \\xed\\xbf\\xbf \xed\x9f\xbf"},
      {"above U+10FFFF, and leads that never start a character", "\xf4\x90\x80\x80 \xf5\xf8\xfe",
       "\\xf4\\x90\\x80\\x80 \\xf5\\xf8\\xfe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printableUtf8Text(c.text), c.printable) << c.what;
  }
  // Messages keep a name in Latin-1 as it is, but no C1 control, which a terminal obeys: CSI
  // in UTF-8 or as an 8-bit terminal's byte, or a byte that only such a terminal takes.
  EXPECT_EQ(printableText("caf\xe9 \xc2\x9b"
                          "2J \x9b"
                          "2J \xe2\x82\xac \x80 \xc2\xa0 \xff"),
            "caf\xe9 \\xc2\\x9b2J \\x9b2J \xe2\x82\xac \\x80 \xc2\xa0 \xff");
}

TEST(ViewerOptions, TheHelpNamesEveryOptionAndTheVersionIsTheBuilds) {
#ifdef _WIN32
  const std::string port = "--port COMn";  // a device path is a Linux thing
#else
  const std::string port = "--port COMn|PATH";
#endif
  const std::string help = viewerHelpText();
  // rfind with position 0 can match only at the very start, so a result of 0 means that the help
  // begins with this line.
  EXPECT_EQ(help.rfind("Usage: qavel-viewer [OPTIONS]\n", 0), 0u);
  // The newline and two spaces in front make each option start a line of its own; a mention inside
  // another option's description does not count.
  for (const std::string& option :
       {port, std::string("--scale N"), std::string("--snapshot-dir DIR"), std::string("--help"),
        std::string("--version"), std::string("--no-config"), std::string("--list"),
        std::string("--json"), std::string("--record OUTPUT"), std::string("--resizable"),
        std::string("--fullscreen"), std::string("--low-cpu"), std::string("--reconnect")})
    EXPECT_NE(help.find("\n  " + option), std::string::npos) << option;
#ifdef _WIN32
  // The Windows help must not offer device paths at all, neither in the usage of --port nor in the
  // text about it.
  EXPECT_EQ(help.find("PATH"), std::string::npos);
  EXPECT_EQ(help.find("/dev/"), std::string::npos);
#endif
  // QAVEL_VERSION has to be a string literal, since it is joined to its neighbours at compile
  // time. The newline right after it means that the first line ends with the version.
  EXPECT_EQ(viewerVersionText().rfind("qavel-viewer " QAVEL_VERSION "\n", 0), 0u);
}

}  // namespace
