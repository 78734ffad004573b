// A settings file's text read line by line into the options the program's table knows.
#include "common/settings_file.h"

#include <cstring>

#include "common/printable_text.h"

namespace {

// A line longer than a path can be with its name before it is not something a person wrote.
constexpr std::size_t kLongestLine = 8192;

// Long names in full, as isCommandLineOnly compares them. readLine refuses them in a file, and one
// given on the command line makes readsNoSettingsFile true.
const char* const kCommandLineOnly[] = {"help", "version", "list", "json", "no-config"};

#ifdef _WIN32
const char* const kHomeVariable = "USERPROFILE";
#else
const char* const kHomeVariable = "HOME";
#endif

std::string quoted(const std::string& text) { return "'" + printableText(text) + "'"; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A text of blanks alone ends with begin == end and gives "". A carriage return is no blank here:
// readSettingsText takes it off first.
std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// The fault of a name that is no option's: an abbreviation, or no name at all.
std::string unknownName(const std::string& name, const std::vector<CommandLineOption>& table) {
  std::vector<std::string> starting;
  for (const CommandLineOption& option : table) {
    // Compares only as many characters as name has, so "sc" finds "scale". An empty name would
    // match every option; readLine has turned that away before.
    if (std::strncmp(option.longName, name.c_str(), name.size()) == 0)
      starting.push_back(std::string("--") + option.longName);
  }
  if (starting.size() == 1)
    return quoted(name) + " is short for " + starting[0] + ": write the name in full";
  std::string error = "unknown option " + quoted(name);
  if (starting.size() > 1) {
    error += " (";
    for (const std::string& option : starting)
      error += option + (&option == &starting.back() ? "" : ", ");
    error += " start so: write one in full)";
  }
  return error;
}

// A value with the home folder for its leading "~"; false when there is none to put there.
bool homeForTilde(std::string& value, const std::string& home) {
  // Only a "~" alone or before a separator counts: "~/a" with the home "/home/u" becomes
  // "/home/u/a", while "~name/a" stays as typed.
  const bool tilde = value == "~" || value.compare(0, 2, "~/") == 0
#ifdef _WIN32
                     || value.compare(0, 2, "~\\") == 0
#endif
      ;
  // A value without a tilde passes even when home is empty, so a missing home folder is a fault
  // only for the lines that need it.
  if (!tilde) return true;
  if (home.empty()) return false;
  value = home + value.substr(1);
  return true;
}

// One line of the file: no option (blank, a comment), or the one it gives, or a fault.
std::string readLine(const std::string& text, const std::vector<CommandLineOption>& table,
                     const std::string& home, bool& given, GivenOption& option) {
  // The string returned is the fault, "" for none. given then tells a line with an option from a
  // blank or a comment, and option is set only together with it.
  given = false;
  if (text.size() > kLongestLine)
    return "longer than " + std::to_string(kLongestLine) + " bytes: not a settings line";
  // Must come before argument.c_str() below, which would end at the NUL and lose the rest of the
  // value without a word.
  if (text.find('\0') != std::string::npos) return "a NUL byte: a settings file is text";
  const std::string line = trimmed(text);
  if (line.empty() || line[0] == '#') return "";
  // The first '=' divides the line, so a value may hold more of them: "output = a=b.png" gives
  // "output" and "a=b.png". Without one, equals is npos and the whole line is the name.
  const std::size_t equals = line.find('=');
  const std::string name = trimmed(line.substr(0, equals));
  std::string value = equals == std::string::npos ? "" : trimmed(line.substr(equals + 1));
  if (name.empty()) return "no option's name before the '='";
  if (name[0] == '-') return quoted(name) + ": write the name without dashes, as in 'scale = 2'";
  const CommandLineOption* named = nullptr;
  for (const CommandLineOption& entry : table) {
    // The whole name has to match. readCommandLine would take an abbreviation, so it is ruled out
    // here, before the line is handed over.
    if (name == entry.longName) named = &entry;
  }
  if (named == nullptr) return unknownName(name, table);
  const std::string longName = std::string("--") + named->longName;
  if (isCommandLineOnly(*named))
    return longName + " belongs on the command line, not in a settings file";
  // Only a pair of the same quotes around the whole value is refused; the size check lets a single
  // quote character through as a value.
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
    return "a value is written without quotes: " + std::string(named->longName) + " = " +
           printableText(value.substr(1, value.size() - 2));
  if (!settingsValueForCommandLine(value))
    return quoted(value) + " is not UTF-8, or has a character this system's code page lacks";
  if (!homeForTilde(value, home))
    return quoted(value) + ": no home folder for the '~' (" + kHomeVariable +
           " names no absolute folder)";
  // Tests for the '=' and not for a value: "name =" with nothing after it would otherwise become a
  // plain "--name" below and be accepted.
  if (!named->takesValue && equals != std::string::npos)
    return longName + " takes no value: write " + quoted(named->longName) + " alone";
  // The command line's own reading: "name = value" is "--name=value", "name" alone "--name";
  // "scale =" needs its value, as "--scale" at the end of a command line does.
  const std::string argument = value.empty() ? longName : longName + "=" + value;
  // argv[0] is only a placeholder for the program's name, which readCommandLine skips. Joining the
  // value with '=' keeps one that starts with a dash from being read as an option.
  const char* const argv[] = {"settings", argument.c_str()};
  CommandLine read = readCommandLine(table, 2, argv);
  if (read.fault != CommandLineFault::None) return read.error;
  // One argument, a full long name, read without a fault gives exactly one option.
  option = read.options.at(0);
  given = true;
  return "";
}

// text in lines of at most 92 characters (a word longer than that on a line of its own).
std::string wrapped(const std::string& text) {
  constexpr std::size_t kWidth = 92;
  std::string lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    // The 1 is the blank before the word: a line of 88 takes a word of 3 (92 in all), but a word
    // of 4 starts the next line.
    if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
      lines += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  // The last line has not been added in the loop. The result ends with a line break even for an
  // empty text.
  return lines + line + "\n";
}

}  // namespace

bool isCommandLineOnly(const CommandLineOption& option) {
  for (const char* name : kCommandLineOnly) {
    if (std::strcmp(option.longName, name) == 0) return true;
  }
  return false;
}

// Goes from the id back to the table, since the name in a GivenOption may be the short form, which
// isCommandLineOnly does not know.
bool readsNoSettingsFile(const CommandLine& line, const std::vector<CommandLineOption>& table) {
  for (const GivenOption& given : line.options) {
    for (const CommandLineOption& option : table) {
      if (option.id == given.id && isCommandLineOnly(option)) return true;
    }
  }
  return false;
}

SettingsFile readSettingsText(const std::string& text, const std::string& file,
                              const std::vector<CommandLineOption>& table,
                              const std::string& home) {
  SettingsFile settings;
  const std::string shown = printableText(file);
  // The two byte orders of UTF-16. Without this check such a file would mostly be refused for its
  // NUL bytes, which does not tell the user how to mend it.
  if (text.compare(0, 2, "\xff\xfe") == 0 || text.compare(0, 2, "\xfe\xff") == 0) {
    settings.error = shown + ": UTF-16 text; save it as UTF-8";
    return settings;
  }
  // Left in place, the mark would become part of the first line's name and make it unknown.
  std::size_t at = text.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;  // a byte order mark
  // Blank lines and comments are counted too, so the number is the one an editor shows. A line
  // break at the very end starts no further line.
  for (unsigned number = 1; at < text.size(); ++number) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a file written on Windows
    const std::string where = shown + ":" + std::to_string(number);
    bool given = false;
    GivenOption option;
    const std::string fault = readLine(line, table, home, given, option);
    if (!fault.empty()) {
      // Reading stops at the first fault, but the options of earlier lines stay in settings.lines:
      // a caller has to look at error first.
      settings.error = where + ": " + fault;
      return settings;
    }
    // The place goes along with the option, such as "settings:3", so that a later message about
    // its value can name the line.
    if (given) settings.lines.push_back({option, where});
  }
  return settings;
}

std::string settingsFileHelp(const std::string& path, const std::string& name,
                             const std::vector<CommandLineOption>& table,
                             const std::string& exampleLine, const std::string& exampleOption) {
#ifdef _WIN32
  const std::string place = "%APPDATA%\\Qavel\\" + name;
  const std::string nowhere = "APPDATA names no folder";
#else
  const std::string place = "$XDG_CONFIG_HOME/qavel/" + name + ", else ~/.config/qavel/" + name;
  const std::string nowhere = "neither XDG_CONFIG_HOME nor HOME is an absolute path";
#endif
  std::vector<std::string> alone;
  for (const CommandLineOption& option : table) {
    // Taken from the table, so the help names only those of the command-line-only options that
    // this program has.
    if (isCommandLineOnly(option)) alone.push_back(std::string("--") + option.longName);
  }
  std::string notWith;
  // Three names come out as "--help, --version or --list", and a single one without any separator.
  for (std::size_t i = 0; i < alone.size(); ++i)
    notWith += (i == 0 ? "" : i + 1 == alone.size() ? " or " : ", ") + alone[i];
  std::string text = "Files:\n";
  if (path.empty()) {
    text += wrapped("No settings file (" + place + ") is read here: " + nowhere + ".");
  } else {
    // The path is added outside wrapped, which would break it at its blanks; it stands on a line
    // of its own, however long, with control characters escaped.
    text += wrapped(
                "Settings are read at start from the settings file, when it is there (not "
                "with " +
                notWith + "): here") +
            printableText(path) + "\n";
    text += wrapped("(" + place + ").");
  }
  text += wrapped("It holds one long option a line, named in full without its dashes: \"" +
                  exampleLine + "\" is " + exampleOption +
                  ", and a name alone is an option without a value. Blanks around the name and "
                  "the value do not count, a value that starts with ~/ starts in the home "
                  "folder, and lines that start with # are comments. The command line wins over "
                  "the file. A line that is not so ends the program with status 2 before it does "
                  "anything, naming the file and the line.");
  return text;
}
