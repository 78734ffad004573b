// The one option parser of every program here, on getopt_long: a program gives its table of
// options and gets back each option given, in order, with its value, and the other arguments.
#pragma once

#include <string>
#include <vector>

// One option a program knows. What it means is the program's own: the parser hands back its id.
struct CommandLineOption {
  const char* longName;  // "output" for --output
  char shortName;        // 'o' for -o (a letter or a digit), or 0 for none
  bool takesValue;
  int id;
  // What the value is, for the message when it is missing ("--scale needs a number: 1, 2, 3 or
  // 4"); nullptr for "--scale needs a value".
  const char* valueWanted = nullptr;
};

// An option as given.
struct GivenOption {
  int id;
  std::string name;   // for messages: "-o" when given so, else the long name in full: "--output"
  std::string value;  // empty for an option that takes none
};

enum class CommandLineFault {
  None,
  UnknownOption,    // "-x", "--bogus"
  AmbiguousOption,  // "--s", which more than one long name starts with
  MissingValue,     // "--scale" as the last argument
  UnwantedValue,    // "--help=x"
};

struct CommandLine {
  std::vector<GivenOption> options;   // in the order given, up to a fault
  std::vector<std::string> operands;  // the other arguments, in order (up to a fault)
  CommandLineFault fault = CommandLineFault::None;
  int faultId = -1;   // the option a MissingValue or UnwantedValue is about
  std::string error;  // the fault in one printable line, such as "unknown option '-x'"
};

// Reads argv[1] to argv[argc - 1] with getopt_long, as users of GNU programs expect: short options
// bundled and with their value joined or next (-qn1, -qn 1), long ones with "=VALUE" or the value
// next, abbreviated as long as one option only starts so (--out=x.png), options and operands in
// any order, "--" ending the options. Reading stops at the first fault. argv is left as it is.
// It uses getopt's global state: call it from one thread at a time.
CommandLine readCommandLine(const std::vector<CommandLineOption>& table, int argc,
                            const char* const argv[]);
