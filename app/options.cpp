/*
 * Turns the command line and the settings file into one ViewerOptions, or into a printed text or
 * message and an exit status. takeViewerOptions asks parseViewerOptions for a result and acts on
 * it: it prints what is due and returns a status, or returns -1 when the viewer is to start.
 * Settings lines and the command line go through the same takeGivenOptions, in that order, so a
 * later value overwrites an earlier one. Reading a port may change the process's environment,
 * which is why the value found at the start is kept and put back when needed. One option table
 * serves the command line, the settings file and part of the help.
 */
#include "app/options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/command_line.h"
#include "common/printable_text.h"
#include "common/program_text.h"
#include "common/settings_file.h"
#include "ports/port_argument.h"
#include "ports/port_list.h"
#include "recording/frame_output.h"

namespace {

// The ids that tie a row of kOptions to its case in takeGivenOptions. A new option needs both: the
// switch there has no default, so an id without a case would be accepted and do nothing.
enum ViewerOption {
  kPort,
  kScale,
  kSnapshotDir,
  kHelp,
  kVersion,
  kNoConfig,
  kList,
  kJson,
  kRecord,
  kResizable,
  kFullscreen,
  kLowCpu,
  kReconnect
};

// Must stand before kOptions, which takes its c_str() while being built: objects of one source
// file are initialised in the order of their definitions.
const std::string kPortWanted = std::string("a port: ") + kPortForms;

// Each row gives the name without its dashes, whether a value follows, the id, and for options
// with a value the words that say what is wanted. The limits in those words are text only; the
// checks are made in takeGivenOptions.
const std::vector<CommandLineOption> kOptions = {
    {"port", 0, true, kPort, kPortWanted.c_str()},
    {"scale", 0, true, kScale, "a number: 1, 2, 3 or 4"},
    {"snapshot-dir", 0, true, kSnapshotDir, "a folder to keep the snapshots in"},
    {"help", 0, false, kHelp},
    {"version", 0, false, kVersion},
    {"no-config", 0, false, kNoConfig},  // looked for before the settings file is read
    {"list", 0, false, kList},
    {"json", 0, false, kJson},
    {"record", 0, true, kRecord, "an output: NAME.gif, NAME.png, NAME.bmp, shot-%04d.png or -"},
    {"resizable", 0, false, kResizable},
    {"fullscreen", 0, false, kFullscreen},
    {"low-cpu", 0, false, kLowCpu},
    {"reconnect", 0, false, kReconnect},
};

// Accepts exactly one character from 1 to 4 and leaves options alone otherwise. "3" gives '3' -
// '0' = 3; "12" fails on its second character; "" fails on the first test, since its end mark is
// below '1', so text[1] is not read past the end. The range is also written out in kOptions, in
// the error message and in the help.
bool readScale(const char* text, ViewerOptions& options) {
  if (text[0] < '1' || text[0] > '4' || text[1] != '\0') return false;
  options.scale = text[0] - '0';
  return true;
}

// 'text', printable.
std::string quoted(const std::string& text) { return "'" + printableText(text) + "'"; }

// One line however many options there are: help2man reads the first line alone as the synopsis.
const char* const kUsage = "Usage: qavel-viewer [OPTIONS]\n";

// A path given with --port is reached as COM255 (ports/port_argument.h); when a later --port
// names a COM port instead, COM255 is to be what it was before. Windows opens paths as no port.
#ifdef _WIN32
class Com255Mapping {};
#else
class Com255Mapping {
 public:
  // To be made before any port is read, as it must see the user's own value. The text is copied
  // because a later setenv may change or free what getenv pointed to.
  Com255Mapping() {
    const char* value = std::getenv(kName);
    had_ = value != nullptr;
    if (had_) before_ = value;
  }
  // Changes nothing in the object, so it can be called for one --port after another. A variable
  // that was not set is removed again, not left empty: had_ keeps the two cases apart.
  void restore() const {
    if (had_) {
      ::setenv(kName, before_.c_str(), 1);
    } else {
      ::unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "QAVEL_COM255";
  bool had_ = false;
  std::string before_;
};
#endif

// Takes the options of line, in order, into options: the command line's, or a settings file's
// line, read as if it were one.
OptionsResult takeGivenOptions(const CommandLine& line, ViewerOptions& options, std::string& error,
                               [[maybe_unused]] const Com255Mapping& com255) {
  // Stops at the first option that ends the run or is wrong, so order decides: "--help --scale 9"
  // shows the help, "--scale 9 --help" reports the scale. What was taken before an error stays in
  // options.
  for (const GivenOption& given : line.options) {
    const char* value = given.value.c_str();
    switch (given.id) {
      case kHelp:
        return OptionsResult::Help;
      case kVersion:
        return OptionsResult::Version;
      case kPort:
#ifndef _WIN32
        // Undone before each --port, not once at the end: after "--port /dev/ttyUSB0 --port
        // COM255" the second must find the user's COM255, not the path just given.
        com255.restore();
#endif
        if (!readPortArgument(value, options.portShown, options.portLink)) {
          error = "--port takes " + std::string(kPortForms) + ", not " + quoted(value);
          return OptionsResult::Error;
        }
        // The text as given, kept beside the shown name and the link because main hands it to
        // reconnectToPorts.
        options.portTyped = given.value;
        break;
      case kScale:
        if (!readScale(value, options)) {
          error = "--scale takes 1, 2, 3 or 4, not " + quoted(value);
          return OptionsResult::Error;
        }
        break;
      case kSnapshotDir:
        // Refused because main takes an empty snapshotDir to mean that no folder was given: the
        // snapshots would go unkept without a word.
        if (given.value.empty()) {
          error = "--snapshot-dir takes a folder, not ''";
          return OptionsResult::Error;
        }
        options.snapshotDir = given.value;
        break;
      case kList:
        options.list = true;
        break;
      case kJson:
        options.json = true;
        break;
      case kRecord:
        // The message is made by parseOutputName, so the whole of it is made printable here, where
        // the other cases do that to the value alone.
        if (!parseOutputName(given.value, options.record, error, "--record")) {
          error = printableText(error);
          return OptionsResult::Error;
        }
        options.recording = true;
        break;
      case kResizable:
        options.resizable = true;
        break;
      case kFullscreen:
        options.fullscreen = true;
        break;
      case kLowCpu:
        options.lowCpu = true;
        break;
      case kReconnect:
        options.reconnect = true;
        break;
    }
  }
  // Looked at after the options that were read, so a --help or a wrong value among them is
  // answered before the fault.
  if (line.fault != CommandLineFault::None) {
    error = line.error;
    return OptionsResult::Error;
  }
  return OptionsResult::Run;
}

}  // namespace

// Fills options step by step and sets error for the two error results. Checks that involve more
// than one option wait until both sources have been taken.
OptionsResult parseViewerOptions(int argc, const char* const argv[], ViewerOptions& options,
                                 std::string& error, const std::string& settingsPath) {
  const Com255Mapping com255;
  const CommandLine line = readCommandLine(kOptions, argc, argv);
  // The settings file's lines first, each as a command line of its own, so that the command line
  // that follows wins. A command line that is wrong is told first, with its usage: it may be a
  // --no-config mistyped, or after the option that is.
  if (line.fault == CommandLineFault::None && line.operands.empty() &&
      !readsNoSettingsFile(line, kOptions)) {
    const SettingsFile settings = readSettingsFile(settingsPath, kOptions);
    // The same com255 goes with every line and then with the command line, so a path named in the
    // settings file is undone too when the command line names another port.
    for (const SettingsLine& setting : settings.lines) {
      CommandLine settingLine;
      settingLine.options.push_back(setting.option);
      if (takeGivenOptions(settingLine, options, error, com255) != OptionsResult::Run) {
        error = setting.where + ": " + error;
        return OptionsResult::SettingsError;
      }
    }
    // Comes after the lines that were read, so a wrong value in one of them is reported rather
    // than this error.
    if (!settings.error.empty()) {
      error = settings.error;
      return OptionsResult::SettingsError;
    }
  }
  const OptionsResult given = takeGivenOptions(line, options, error, com255);
  if (given != OptionsResult::Run) return given;
  // Tested after the options, so --help with a stray argument still shows the help. The first
  // stray argument is the one named.
  if (!line.operands.empty()) {  // the viewer takes no arguments but its options
    error = "unexpected argument " + quoted(line.operands[0]) + " (a port is given with --port)";
    return OptionsResult::Error;
  }
  // Tested once everything is taken, so "--json --list" is as good as "--list --json".
  if (options.json && !options.list) {
    error = "--json goes with --list (--list --json prints the ports as JSON)";
    return OptionsResult::Error;
  }
#ifndef _WIN32
  // The list shows the QAVEL_COMn the user set, not the one a --port path was given.
  if (options.list) com255.restore();
#endif
  return options.list ? OptionsResult::List : OptionsResult::Run;
}

// Starts with the usage line that error messages also end in. Ranges and forms are repeated here
// by hand, so a changed check needs its text changed too.
std::string viewerHelpText() {
  std::string text = kUsage;
  text +=
      "Shows the screen of a Qavel handheld, live, from a serial port, and saves it as a picture.\n"
      "Without options the window waits for a digit key to choose the port.\n"
      "\n"
      "Options:\n"
#ifdef _WIN32
      "  --port COMn       connect to this port at start, as if its digit key had been pressed\n"
      "                    (COM1 to COM255, or usb:VID:PID[:SERIAL], the USB serial device of\n"
      "                    that identity, whichever COM port it has: usb:0403:6001)\n"
#else
      "  --port COMn|PATH  connect to this port at start, as if its digit key had been pressed\n"
      "                    (COM1 to COM255, a device path such as /dev/ttyUSB0, or\n"
      "                    usb:VID:PID[:SERIAL], the USB serial device of that identity,\n"
      "                    wherever it is: usb:0403:6001)\n"
#endif
      "  --scale N         show each device pixel as an N x N block, in a window of\n"
      "                    320N x 240N (N from 1 to 4, default 1)\n"
      "  --snapshot-dir DIR\n"
      "                    on each Space also keep the frame the window shows as a PNG in DIR,\n"
      "                    named by the local time: qavel-YYYYMMDD-HHMMSS-mmm.png, or\n"
      "                    ...-mmm-2.png and so on if that name is taken; none is replaced\n"
      "  --record OUTPUT   also write every complete frame the window shows to OUTPUT, as\n"
      "                    qavel-capture -o writes it: NAME.gif, one animated GIF with the\n"
      "                    device's timing; NAME.png or NAME.bmp, replaced by each frame; a\n"
      "                    numbered series such as shot-%04d.png; - for raw RGB24 video on\n"
      "                    standard output\n"
      "  --resizable       let the window be resized: each frame is drawn at the largest\n"
      "                    whole scale that fits, centred, with black around it (--scale N\n"
      "                    sets the size it starts at)\n"
      "  --fullscreen      fill the screen in its current mode, the frame drawn as with\n"
      "                    --resizable (--scale is not used); Escape still quits\n"
      "  --low-cpu         sleep until something needs the window (a key, a frame, the\n"
      "                    device) instead of polling without pause: near 0 % of a core\n"
      "                    while idle\n"
      "  --reconnect       when the port's line ends (the device unplugged or reset), keep\n"
      "                    the window and the last frame and open the same port again as\n"
      "                    soon as it is back; meanwhile the caption ends in \"(waiting for\n"
      "                    the device)\" and the port is free for other programs\n"
      "  --no-config       read no settings file (Files, below): only these options count\n"
      "  --list            print every serial device present: its COM name, path, stable\n"
      "                    names, USB identity and driver, and whether it can be opened now\n"
      "                    (if not, why); it opens none and needs no display; then exit\n"
      "  --json            with --list: print it as one JSON document, for scripts\n"
      "  --help            print this help and exit\n"
      "  --version         print the version and exit\n"
      "\n"
      "Keys (each acts when released):\n"
      "  1 to 8            connect to COM1 to COM8; only the first choice of a run counts\n"
      "  Space             save the frame as qavel_screen.bmp in the working folder\n"
      "                    (and keep a PNG in the --snapshot-dir)\n"
      "  Escape            quit (closing the window quits too)\n"
      "\n"
      "The line runs at 115200 baud, 8 data bits, no parity, 1 stop bit. The caption reads\n"
      "\"Qavel Screen Capture - PORT\" while the port is open and \"Selected Com Port (1-8)\"\n"
      "while none is.\n";
#ifndef _WIN32
  text +=
      "\n"
      "On Linux, COMn is the device named by the environment variable QAVEL_COMn, else the\n"
      "n-th serial device present: /dev/ttyS* with a UART behind it, then /dev/ttyUSB*, then\n"
      "/dev/ttyACM*.\n";
#endif
  text += "\n" +
          settingsFileHelp(viewerSettingsPath(), "viewer.conf", kOptions, "scale = 2", "--scale 2");
  return text;
}

// QAVEL_VERSION has to be a string literal: the compiler joins it to its neighbours.
std::string viewerVersionText() {
  return "qavel-viewer " QAVEL_VERSION
         "\n"
         "Copyright (c) 2026 the Qavel viewer developers.\n"
         "MIT licence. SDL 1.2 is under the GNU LGPL 2.1.\n";
}

// Used both for reading the file and for naming it in the help, so the two agree.
std::string viewerSettingsPath() { return settingsFilePath("viewer.conf"); }

// Returns -1 to go on, otherwise the exit status; main leaves on anything from 0 up.
int takeViewerOptions(int argc, char* argv[], ViewerOptions& options) {
  std::string error;
  switch (parseViewerOptions(argc, argv, options, error, viewerSettingsPath())) {
    case OptionsResult::Run:
      // Done after parsing, so it judges the output left by the last --record: an earlier "-"
      // replaced by a file name is not refused. An empty refusal means there is no objection.
      if (options.recording && options.record.kind == OutputKind::Raw) {
        const std::string refusal = rawOutputToTerminalRefusal("--record");
        if (!refusal.empty()) {
          std::fprintf(stderr, "qavel-viewer: %s\n", refusal.c_str());
          return 2;
        }
      }
      return -1;
    case OptionsResult::Help:
      return printProgramText("qavel-viewer", viewerHelpText(), 1);
    case OptionsResult::Version:
      return printProgramText("qavel-viewer", viewerVersionText(), 1);
    case OptionsResult::List:
      return printPortList("qavel-viewer", options.json, 1);
    // Told without the usage line, since the mistake is in the settings file and not in what was
    // typed; Error goes on to the print below, which adds it.
    case OptionsResult::SettingsError:
      std::fprintf(stderr, "qavel-viewer: %s\n", error.c_str());
      return 2;
    case OptionsResult::Error:
      break;
  }
  std::fprintf(stderr, "qavel-viewer: %s\n%s", error.c_str(), kUsage);
  return 2;
}
