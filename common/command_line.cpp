// The one option parser of every program here, on getopt_long (glibc's, or mingw-w64's).
#include "common/command_line.h"

#include <getopt.h>

#include <cstring>
#include <utility>

#include "common/printable_text.h"

namespace {

// What getopt_long returns for the table's entry i when it has no short name (a short name returns
// its letter, given short or long).
constexpr int kLongOnly = 256;

// getopt_long's return for each operand, in order, when the short options start with '-'.
constexpr int kOperand = 1;

std::string quoted(const std::string& text) { return "'" + printableText(text) + "'"; }

std::string longName(const CommandLineOption& option) {
  return std::string("--") + option.longName;
}

// The options that the long option at arg ("--name" or "--name=value") names, as getopt_long
// matches them: the one of that name, else each whose name starts so.
std::vector<const CommandLineOption*> optionsNamed(const std::vector<CommandLineOption>& table,
                                                   const char* arg) {
  const char* name = arg + 2;
  const std::size_t length = std::strcspn(name, "=");
  std::vector<const CommandLineOption*> named;
  if (length == 0) return named;  // "--=x" names none
  for (const CommandLineOption& option : table) {
    if (std::strncmp(option.longName, name, length) != 0) continue;
    if (option.longName[length] == '\0') return {&option};
    named.push_back(&option);
  }
  return named;
}

void setFault(CommandLine& line, CommandLineFault fault, const CommandLineOption* option,
              std::string error) {
  line.fault = fault;
  line.faultId = option != nullptr ? option->id : -1;
  line.error = std::move(error);
}

std::string missingValue(const std::string& name, const CommandLineOption& option) {
  return name + " needs " + (option.valueWanted != nullptr ? option.valueWanted : "a value");
}

// The fault getopt_long found in the long option at arg. It does not say which fault (nor
// mingw-w64's as glibc's): the table does.
void longOptionFault(CommandLine& line, const std::vector<CommandLineOption>& table,
                     const char* arg) {
  const std::vector<const CommandLineOption*> named = optionsNamed(table, arg);
  const std::size_t typed = std::strcspn(arg + 2, "=") + 2;
  if (named.empty()) {
    const std::string option = typed > 2 ? std::string(arg, typed) : std::string(arg);
    setFault(line, CommandLineFault::UnknownOption, nullptr, "unknown option " + quoted(option));
  } else if (named.size() > 1) {
    std::string error = "option " + quoted(std::string(arg, typed)) + " is ambiguous: ";
    for (const CommandLineOption* option : named)
      error += longName(*option) + (option == named.back() ? "" : ", ");
    setFault(line, CommandLineFault::AmbiguousOption, nullptr, error);
  } else if (named[0]->takesValue) {
    setFault(line, CommandLineFault::MissingValue, named[0],
             missingValue(longName(*named[0]), *named[0]));
  } else {
    setFault(line, CommandLineFault::UnwantedValue, named[0],
             longName(*named[0]) + " takes no value");
  }
}

const CommandLineOption* shortOption(const std::vector<CommandLineOption>& table, int letter) {
  for (const CommandLineOption& option : table) {
    if (option.shortName != 0 && option.shortName == letter) return &option;
  }
  return nullptr;
}

// The option typed as the short option letter of arg: "-" and the letter, or the whole character
// when getopt, which reads a bundle byte by byte, stopped at the first byte of one in UTF-8. The
// table's short names are ASCII, so that is the first byte above 0x7F after the "-".
std::string shortOptionTyped(const std::string& arg, int letter) {
  const auto byte = static_cast<unsigned char>(letter);
  std::size_t at = 1;
  while (at < arg.size() && static_cast<unsigned char>(arg[at]) < 0x80) ++at;
  const std::size_t length = byte >= 0x80 && at < arg.size() ? utf8SequenceLength(arg, at) : 0;
  if (length == 0 || static_cast<unsigned char>(arg[at]) != byte)
    return std::string("-") + static_cast<char>(letter);
  return "-" + arg.substr(at, length);
}

// The fault getopt_long found in the short option letter of arg: unknown, or its value missing.
void shortOptionFault(CommandLine& line, const std::vector<CommandLineOption>& table,
                      bool valueMissing, const char* arg, int letter) {
  const std::string typed = shortOptionTyped(arg, letter);
  const CommandLineOption* option = shortOption(table, letter);
  if (valueMissing && option != nullptr) {
    setFault(line, CommandLineFault::MissingValue, option, missingValue(typed, *option));
  } else if (letter == '-' || letter == 0) {
    // "-q-", whose "--" would read as the end of the options (mingw-w64's getopt gives 0 here).
    setFault(line, CommandLineFault::UnknownOption, nullptr,
             "unknown option '-' in " + quoted(arg));
  } else {
    setFault(line, CommandLineFault::UnknownOption, nullptr, "unknown option " + quoted(typed));
  }
}

}  // namespace

CommandLine readCommandLine(const std::vector<CommandLineOption>& table, int argc,
                            const char* const argv[]) {
  // '-': every operand comes back in its place, so the order holds even with POSIXLY_CORRECT set
  // and argv is never permuted; ':' tells a missing value from an unknown option.
  std::string shorts = "-:";
  std::vector<struct option> longs;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CommandLineOption& entry = table[i];
    if (entry.shortName != 0)
      shorts += std::string(1, entry.shortName) + (entry.takesValue ? ":" : "");
    const int value = entry.shortName != 0 ? entry.shortName : kLongOnly + static_cast<int>(i);
    longs.push_back(
        {entry.longName, entry.takesValue ? required_argument : no_argument, nullptr, value});
  }
  longs.push_back({nullptr, 0, nullptr, 0});
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) args.push_back(const_cast<char*>(argv[i]));
  args.push_back(nullptr);

  CommandLine line;
  opterr = 0;  // the messages are ours
  optind = 0;  // a new command line: both glibc and mingw-w64 start afresh, also mid-bundle
  for (;;) {
    const int at = optind == 0 ? 1 : optind;  // the argument this call reads (or reads on in)
    const int got = getopt_long(argc, args.data(), shorts.c_str(), longs.data(), nullptr);
    if (got == -1) break;
    if (got == kOperand) {
      line.operands.push_back(optarg);
      continue;
    }
    const bool typedLong = std::strncmp(argv[at], "--", 2) == 0;
    if ((got == '?' || got == ':') && typedLong) {
      longOptionFault(line, table, argv[at]);
      return line;
    }
    if (got == '?' || got == ':') {
      shortOptionFault(line, table, got == ':', argv[at], optopt);
      return line;
    }
    // Only what longs and shorts hold comes back.
    const CommandLineOption& option =
        got >= kLongOnly ? table[std::size_t(got - kLongOnly)] : *shortOption(table, got);
    line.options.push_back({option.id,
                            typedLong ? longName(option) : std::string("-") + option.shortName,
                            option.takesValue ? optarg : ""});
  }
  for (int i = optind; i < argc; ++i) line.operands.push_back(argv[i]);
  return line;
}
