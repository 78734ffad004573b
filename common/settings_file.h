// A program's settings file: its long options, one a line, read as its command line is read.
//
//   # for firmware work
//   port = /dev/serial/by-id/usb-Adapter_0001-if00-port0
//   scale = 2
//   snapshot-dir = ~/Pictures/Qavel
//   reconnect
//
// A line "name = value" is --name=value, a name alone is --name; blanks around the name and the
// value are dropped, a value is taken as written up to the end of its line (spaces, '=' and '#'
// included, no quotes), and one that starts with "~/" (or is "~") starts in the home folder.
// Blank lines and lines whose first character other than a blank is '#' are skipped. The text is
// UTF-8 (a byte order mark at its start is skipped) with Unix or Windows line ends. Names are
// written in full: an abbreviation that is unique today may be ambiguous after the next release.
#pragma once

#include <string>
#include <vector>

#include "common/command_line.h"

// One option of a settings file, as the command line would give it.
struct SettingsLine {
  GivenOption option;
  std::string where;  // "FILE:LINE", printable, to start a message about the option
};

struct SettingsFile {
  std::vector<SettingsLine> lines;  // in the file's order, up to its first fault
  std::string error;                // that fault in one printable line, or empty
};

// The options that belong on the command line alone (--help, --version, --list, --no-config):
// a settings file may not give them, and a command line that holds one reads no settings file.
bool isCommandLineOnly(const CommandLineOption& option);
bool readsNoSettingsFile(const CommandLine& line, const std::vector<CommandLineOption>& table);

// The options of a settings file's text, each line read by readCommandLine with the program's
// table; file names the file in messages ("FILE:3: --scale needs a value"), home is what "~"
// stands for ("" when there is none: such a value is then a fault).
SettingsFile readSettingsText(const std::string& text, const std::string& file,
                              const std::vector<CommandLineOption>& table, const std::string& home);

// Where a program's settings file NAME is: $XDG_CONFIG_HOME/qavel/NAME, or ~/.config/qavel/NAME
// when XDG_CONFIG_HOME is unset, empty or not an absolute path (the XDG base directories); on
// Windows %APPDATA%\Qavel\NAME. Empty when the environment names no absolute folder for it.
std::string settingsFilePath(const std::string& name);
// The same from the variables' values (nullptr when unset).
#ifdef _WIN32
std::string settingsFilePathFrom(const char* appData, const std::string& name);  // UTF-8
#else
std::string settingsFilePathFrom(const char* configHome, const char* home, const std::string& name);
#endif

// What a leading "~" stands for: HOME (on Windows USERPROFILE) when it is an absolute path.
std::string homeFolder();

// Reads the settings file at path (settingsFilePath's) with readSettingsText. No file there (or
// no path): no lines and no error. A file that is there but cannot be read, a folder or anything
// else that is not a file at its name (which is not opened), a link to nothing, a file larger
// than 1 MiB: an error naming it.
SettingsFile readSettingsFile(const std::string& path, const std::vector<CommandLineOption>& table);

// The paragraph "Files:" of a program's --help: where its settings file is read from here (path,
// settingsFilePath(name)'s, or none), when it is not (table's command-line-only options), and
// how it is written, with a line and its option for an example ("scale = 2", "--scale 2"). Its
// lines are not indented: the manual page has a FILES section of its own, written for every
// user, which takes the place of this user's.
std::string settingsFileHelp(const std::string& path, const std::string& name,
                             const std::vector<CommandLineOption>& table,
                             const std::string& exampleLine, const std::string& exampleOption);

// A value as the command line gives it: as written; on Windows, where the command line comes in
// the ANSI code page, the file's UTF-8 turned into that code page. False when it cannot be.
bool settingsValueForCommandLine(std::string& value);
