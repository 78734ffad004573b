// qavel-capture's command line:  qavel-capture [options] PORT
// and its settings file (capture.conf, common/settings_file.h).
#pragma once

#include <string>

#include "recording/output_name.h"

struct CaptureOptions {
  std::string portShown;    // as messages name it: "COM3" however it was spelt, or the path
  std::string portLink;     // the name SerialLink opens (ports/port_argument.h)
  OutputName output;        // --output, default qavel_screen.png
  unsigned long count = 1;  // --count: frames to take; 0 = until the line ends or a signal
  double timeout = 0;       // --timeout in seconds; 0 = none
  bool window = false;      // --window
  bool quiet = false;       // --quiet
  bool list = false;        // --list
  bool json = false;        // --json: --list as JSON
  // --reconnect: the line's end does not end the run; the port is opened again once it is back,
  // resolved anew from portTyped (the PORT operand as typed) each time.
  bool reconnect = false;
  std::string portTyped;
};

enum class CaptureCommand {
  Run,      // capture with the options read
  List,     // --list
  Help,     // --help came first
  Version,  // --version came first
  Error,    // an unknown option, a bad value or no port; error holds the reason
  // A settings file that cannot be read or has a bad line; error says which.
  SettingsError,
};

// Reads the arguments after the program's name (common/command_line.h): options and the port in
// any order; options take their value next or after "=" (--count=5), short ones also joined and
// bundled (-qn5); long ones may be shortened as long as they stay one option's (--out=x.png);
// given twice, the last one counts. "--" ends the options. The port is PORT, else the last
// --port. Before them come the lines of the settings file at settingsPath, when there is one
// there, unless the command line holds --no-config, --help, --version or --list: so the command
// line wins, and PORT over a "port = ..." line.
CaptureCommand parseCaptureOptions(int argc, const char* const argv[], CaptureOptions& options,
                                   std::string& error, const std::string& settingsPath = "");

// Where this user's settings file is looked for (common/settings_file.h); "" for nowhere.
std::string captureSettingsPath();

// What --help prints (help2man makes the manual page of it).
std::string captureHelpText();

// What --version prints: "qavel-capture VERSION" and the licences.
std::string captureVersionText();

// The one-line usage that follows a usage error.
const char* captureUsage();
