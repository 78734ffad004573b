// qavel-capture's command line: the spellings of other programs' command lines, and what is
// refused, through the program's own reading (also under Wine).
#include "capture/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The reading in one line: what each option set, or the command and the error.
std::string read(std::vector<const char*> args) {
  args.insert(args.begin(), "qavel-capture");
  CaptureOptions o;
  std::string error;
  switch (parseCaptureOptions(static_cast<int>(args.size()), args.data(), o, error)) {
    case CaptureCommand::Run:
      break;
    case CaptureCommand::List:
      return "list";
    case CaptureCommand::Help:
      return "help";
    case CaptureCommand::Version:
      return "version";
    case CaptureCommand::Error:
      return "error: " + error;
    case CaptureCommand::SettingsError:
      return "settings error: " + error;
  }
  std::string text = o.portShown + " -> " + o.output.text + " n " + std::to_string(o.count);
  if (o.timeout != 0) text += " t " + std::to_string(static_cast<int>(o.timeout));
  if (o.quiet) text += " quiet";
  if (o.window) text += " window";
  return text;
}

TEST(CaptureOptions, ReadsTheSpellingsOfOtherCommandLines) {
  const struct {
    std::vector<const char*> args;
    const char* read;
  } cases[] = {
      {{"COM1"}, "COM1 -> qavel_screen.png n 1"},
      // Short options bundled, their value joined or next.
      {{"COM1", "-qn", "5"}, "COM1 -> qavel_screen.png n 5 quiet"},
      {{"-qn5", "COM1"}, "COM1 -> qavel_screen.png n 5 quiet"},
      {{"-n5", "-t", "9", "-o-", "com2"}, "COM2 -> - n 5 t 9"},
      {{"-qo", "x.gif", "COM1"}, "COM1 -> x.gif n 1 quiet"},
      // Long options with "=" or the value next, shortened while they stay one option's.
      {{"COM1", "--out=x.png"}, "COM1 -> x.png n 1"},
      {{"COM1", "--output", "x.bmp", "--count=0"}, "COM1 -> x.bmp n 0"},
      {{"COM1", "--co", "3", "--ti=4", "--qu", "--win"},
       "COM1 -> qavel_screen.png n 3 t 4 quiet window"},
      {{"COM1", "--c", "2", "--o", "y.png"}, "COM1 -> y.png n 2"},  // no two share a start
      {{"--li"}, "list"},
      {{"--he"}, "help"},
      {{"-h", "COM1"}, "help"},
      {{"--vers"}, "version"},
      // The port anywhere; "--" ends the options.
      {{"-n", "2", "COM3", "-q"}, "COM3 -> qavel_screen.png n 2 quiet"},
      {{"-q", "--", "COM4"}, "COM4 -> qavel_screen.png n 1 quiet"},
      {{"--", "-n"}, "error: the port is COMn (n from 1 to 255)"},
      {{"COM1", "-n", "-1"}, "error: --count takes a number of frames, 0 for no limit, not '-1'"},
      // Faults.
      {{"COM1", "-x"}, "error: unknown option '-x'"},
      {{"COM1", "-qx"}, "error: unknown option '-x'"},
      {{"COM1", "--frobnicate=1"}, "error: unknown option '--frobnicate'"},
      {{"COM1", "--t"}, "error: --timeout needs a value"},
      {{"COM1", "-qn"}, "error: -n needs a value"},
      {{"COM1", "--count"}, "error: --count needs a value"},
      {{"COM1", "--quiet=yes"}, "error: --quiet takes no value"},
      {{"COM1", "--w=1"}, "error: --window takes no value"},
      {{"COM1", "COM2"}, "error: one port only: 'COM1', then 'COM2'"},
      {{}, "error: which port? Give one: COMn"},
      // --port, so that a settings file can name the port: the last counts, as PORT would.
      {{"--port", "COM3"}, "COM3 -> qavel_screen.png n 1"},
      {{"--port=com2", "-q", "--port", "COM7"}, "COM7 -> qavel_screen.png n 1 quiet"},
      {{"--port", "COM3", "COM4"}, "error: one port only: --port 'COM3', then 'COM4'"},
      {{"--port", "nothing"}, "error: the port is COMn (n from 1 to 255)"},
      {{"--port"}, "error: --port needs a port: COMn (n from 1 to 255)"},
      {{"--port", "COM3", "--list"}, "list"},
      {{"--no-config", "COM2"}, "COM2 -> qavel_screen.png n 1"},
  };
  for (const auto& c : cases) {
    const std::string got = read(c.args);
    EXPECT_EQ(got.substr(0, std::string(c.read).size()), c.read)
        << (c.args.empty() ? "(nothing)" : c.args.back());
  }
}

}  // namespace
