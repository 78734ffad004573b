// The viewer's command line, and its settings file (viewer.conf, common/settings_file.h):
//   qavel-viewer [--port COMn|PATH|usb:VID:PID[:SERIAL]] [--scale N] [--snapshot-dir DIR]
//                [--low-cpu] [--reconnect] [--record OUTPUT] [--resizable] [--fullscreen]
//                [--no-config] [--list [--json]] [--help] [--version]
// With no options and no settings file the viewer starts as it always has: a 320 x 240 window
// waiting for a digit key.
#pragma once

#include <string>

#include "recording/output_name.h"

struct ViewerOptions {
  // The port named with --port, to be opened at start; both empty when none was given.
  std::string portShown;    // as the caption names it: "COM12" however it was spelt, or the path
  std::string portLink;     // the name SerialLink opens (ports/port_argument.h)
  int scale = 1;            // the window is 320 scale x 240 scale; each device pixel a block
  std::string snapshotDir;  // where each Space also keeps a PNG; empty when none was given
  bool list = false;        // --list: print the ports and exit
  bool json = false;        // --json: --list as JSON
  // --record, --resizable, --fullscreen.
  bool recording = false;   // --record was given: every frame shown also goes to record
  OutputName record;        // as qavel-capture's --output names it (recording/output_name.h)
  bool resizable = false;   // the user may resize the window; frames fit it
  bool fullscreen = false;  // the whole screen in its current mode; frames fit it
  // --low-cpu and --reconnect (app/event_loop.h, app/reconnection.h).
  bool lowCpu = false;     // sleep between events instead of polling without pause
  bool reconnect = false;  // open the port again when its line ends
  std::string portTyped;   // --port as typed, resolved again at each reconnection; "" for none
};

enum class OptionsResult {
  Run,      // start the viewer with the options read
  Help,     // --help came first
  Version,  // --version came first
  List,     // --list: print the ports (as JSON with --json) and exit
  Error,    // an unknown option or a bad value; error holds the reason
  // A settings file that cannot be read or has a bad line; error says which.
  SettingsError,
};

// Reads the arguments after the program's name (common/command_line.h), in order, up to the first
// --help or --version. Each option takes its value next or as --option=VALUE, and may be shortened
// as long as it stays one option's (--sc 2); given twice, the last one counts. The viewer takes no
// other arguments, not even after a "--". Before them come the lines of the settings file at
// settingsPath, when there is one there, unless the command line holds --no-config, --help or
// --version: so the command line wins.
OptionsResult parseViewerOptions(int argc, const char* const argv[], ViewerOptions& options,
                                 std::string& error, const std::string& settingsPath = "");

// Where this user's settings file is looked for (common/settings_file.h); "" for nowhere.
std::string viewerSettingsPath();

// What --help prints.
std::string viewerHelpText();

// What --version prints: "qavel-viewer VERSION" and the licence.
std::string viewerVersionText();

// main's first step, before SDL is started: reads the settings file and the options into options
// and returns -1 when the viewer is to run. Otherwise it has printed the help, the version or the
// list of ports on standard output (returns 0; 1 when standard output could not take it), or one
// line "qavel-viewer: REASON" on standard error, followed by the usage for a bad command line
// (returns 2); raw video (--record -) to a terminal is refused so too, with the line alone.
int takeViewerOptions(int argc, char* argv[], ViewerOptions& options);
