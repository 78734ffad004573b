/*
 * Turns the settings file and the command line into one CaptureOptions and the CaptureCommand that
 * main acts on. Values are laid down in layers: the default output name, then each settings line,
 * then the command line, so a later layer overwrites an earlier one. Both sources go through
 * takeGivenOptions, which keeps their rules and messages the same. The port is only collected on
 * the way, as a name, and is resolved last, after the checks on how options go together. The help
 * and version texts are built here too, partly from the same option table.
 */
#include "capture/options.h"

#include <cstdlib>
#include <vector>

#include "common/command_line.h"
#include "common/settings_file.h"
#include "ports/port_argument.h"

namespace {

// The bound is inclusive: --count 1000000000 is still taken.
constexpr unsigned long kMostFrames = 1000000000ul;
constexpr double kLongestTimeout = 1000000.0;  // about eleven days

// Serves twice, as the line after a usage error and as the first line of the help. It ends in a
// newline because main prints its hint straight after it.
const char* const kUsage = "Usage: qavel-capture [OPTIONS] PORT\n";

// These ids tie a row of kOptions to its case in takeGivenOptions, so a new option needs an id, a
// row and a case.
enum CaptureOption {
  kOutput,
  kCount,
  kTimeout,
  kWindow,
  kQuiet,
  kList,
  kHelp,
  kVersion,
  kPort,
  kNoConfig,
  kJson,
  kReconnect
};

// A string of its own because kOptions keeps only the pointer from its c_str(). It must stay
// defined above kOptions, as objects in one source file are initialised in order, and must not be
// changed afterwards.
const std::string kPortWanted = std::string("a port: ") + kPortForms;

// The one table for reading the command line, reading the settings file and writing the settings
// part of the help. Each row holds the long name, the short letter or 0 for none, whether a value
// follows, and the id. The Options list in captureHelpText is separate text and has to be kept in
// step by hand.
const std::vector<CommandLineOption> kOptions = {
    {"output", 'o', true, kOutput},
    {"count", 'n', true, kCount},
    {"timeout", 't', true, kTimeout},
    {"window", 0, false, kWindow},
    {"quiet", 'q', false, kQuiet},
    {"list", 0, false, kList},
    {"help", 'h', false, kHelp},
    {"version", 0, false, kVersion},
    {"port", 0, true, kPort, kPortWanted.c_str()},
    {"no-config", 0, false, kNoConfig},  // looked for before the settings file is read
    {"json", 0, false, kJson},
    {"reconnect", 0, false, kReconnect},
};

// Takes digits only, so a sign, a space or a decimal point is refused, and so is an empty text. 0
// is accepted, since it means no limit. count is written only on success, and a refused value
// leaves the earlier one in place.
bool readCount(const char* text, unsigned long& count) {
  if (*text == '\0') return false;
  unsigned long number = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    // Builds the number from the left: "20" gives 2, then 2 * 10 + 0 = 20.
    number = number * 10 + static_cast<unsigned long>(*p - '0');
    if (number > kMostFrames) return false;
  }
  count = number;
  return true;
}

// Seconds as digits with at most one decimal point ("10", "2.5", ".5"): no signs, exponents or
// words that strtod would also take.
bool readSeconds(const char* text, double& seconds) {
  bool digit = false;
  bool point = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p >= '0' && *p <= '9') {
      digit = true;
    } else if (*p == '.' && !point) {
      // Only the first point gets here; a second one, as in "1.2.3", falls to the refusal below.
      point = true;
    } else {
      return false;
    }
  }
  // An empty text and a lone "." pass the loop without a digit and are refused here.
  if (!digit) return false;
  const double value = std::strtod(text, nullptr);
  // 0 is refused because a timeout of 0 in CaptureOptions stands for none. That covers "0.0" and a
  // fraction so small that strtod returns 0. A run of digits too long for a double comes back as
  // infinity and fails the upper bound.
  if (!(value > 0) || value > kLongestTimeout) return false;
  seconds = value;
  return true;
}

// The port a run is to take, as named: the operand, else the last --port, the command line's
// over the settings file's. It is read once, at the end: a path maps COM255 to it, which a COM255
// named after it must not find (ports/port_argument.h).
struct NamedPort {
  // Kept apart from name, so that an empty port name counts as a port that was given and is then
  // judged as a name, not as a missing one.
  bool given = false;
  std::string name;
  std::string where;  // the settings file's line that named it, or "" for the command line
};

// Takes the options of line, in order, into options: the command line's, or a settings file's
// line, read as if it were one.
CaptureCommand takeGivenOptions(const CommandLine& line, CaptureOptions& options,
                                std::string& error, NamedPort& port) {
  // The order decides between options that end the reading: "--help --count x" gives the help,
  // while "--count x --help" is an error about the count. On such an early return, options already
  // holds whatever came before. An option given twice simply overwrites its field.
  for (const GivenOption& given : line.options) {
    const char* value = given.value.c_str();
    // kNoConfig has no case, since it matters only for whether the settings file is read and
    // changes nothing in options.
    switch (given.id) {
      case kHelp:
        return CaptureCommand::Help;
      case kVersion:
        return CaptureCommand::Version;
      case kOutput:
        if (!parseOutputName(value, options.output, error)) return CaptureCommand::Error;
        break;
      case kCount:
        if (!readCount(value, options.count)) {
          error = "--count takes a number of frames, 0 for no limit, not '" + given.value + "'";
          return CaptureCommand::Error;
        }
        break;
      case kTimeout:
        if (!readSeconds(value, options.timeout)) {
          error = "--timeout takes a number of seconds above 0, e.g. 30 or 2.5, not '" +
                  given.value + "'";
          return CaptureCommand::Error;
        }
        break;
      case kWindow:
        options.window = true;
        break;
      case kQuiet:
        options.quiet = true;
        break;
      case kList:
        // Only noted here and not returned at once as help is, so mistakes later on the line are
        // still reported and a --json after it is still seen.
        options.list = true;
        break;
      case kPort:
        // Replaces the whole record, so a --port on the command line also drops the settings line
        // remembered in where. For a settings line the caller fills where in again.
        port = {true, given.value, ""};
        break;
      case kJson:
        options.json = true;
        break;
      case kReconnect:
        options.reconnect = true;
        break;
    }
  }
  // Looked at after the options, so a --help or a bad value that was read ahead of the fault is
  // answered first.
  if (line.fault != CommandLineFault::None) {
    error = line.error;
    return CaptureCommand::Error;
  }
  return CaptureCommand::Run;
}

// Asks about the command line alone. NamedPort's given flag cannot tell, because a settings line
// sets it too, and a PORT may override a settings line but not stand beside a --port.
bool givesPort(const CommandLine& line) {
  for (const GivenOption& given : line.options) {
    if (given.id == kPort) return true;
  }
  return false;
}

}  // namespace

const char* captureUsage() { return kUsage; }

// The one place that names the file to look for: main hands the result to parseCaptureOptions, and
// the help shows the same path.
std::string captureSettingsPath() { return settingsFilePath("capture.conf"); }

// Anything but Run, List, Help or Version comes with options perhaps half filled, so the caller
// should use only error then. For List, main still reads options.json. A port is required only for
// Run.
CaptureCommand parseCaptureOptions(int argc, const char* const argv[], CaptureOptions& options,
                                   std::string& error, const std::string& settingsPath) {
  std::string outputError;
  // The default name takes the same way as an --output value, so options.output is fully set, kind
  // included, even when no option names an output.
  if (!parseOutputName("qavel_screen.png", options.output, outputError))
    return CaptureCommand::Error;
  // Read in full before the settings file, because its fault and its options decide whether that
  // file is read at all. Its values are taken only later.
  const CommandLine line = readCommandLine(kOptions, argc, argv);
  NamedPort port;
  // The settings file's lines first, each as a command line of its own, so that the command line
  // that follows wins. A command line that is wrong is told first, with its usage: it may be a
  // --no-config mistyped, or after the option that is.
  if (line.fault == CommandLineFault::None && !readsNoSettingsFile(line, kOptions)) {
    // Reads with the same table as the command line, so a setting goes by the id of its option.
    const SettingsFile settings = readSettingsFile(settingsPath, kOptions);
    for (const SettingsLine& setting : settings.lines) {
      CommandLine settingLine;
      settingLine.options.push_back(setting.option);
      // Any result but Run ends the reading. The place of the line goes in front of the reason, so
      // that the user looks in the settings file and not at the command typed.
      if (takeGivenOptions(settingLine, options, error, port) != CaptureCommand::Run) {
        error = setting.where + ": " + error;
        return CaptureCommand::SettingsError;
      }
      if (setting.option.id == kPort) {
        // Has to follow takeGivenOptions, which has just emptied where. With several port lines
        // the last one stays, together with its own place.
        port.where = setting.where;
        // Named at the end, but a bad line is one even where the command line names the port.
        if (!namesPort(port.name.c_str())) {
          error =
              port.where + ": the port is " + std::string(kPortForms) + ", not '" + port.name + "'";
          return CaptureCommand::SettingsError;
        }
      }
    }
    // Checked after the loop, so a bad value in a line that was read is reported before the file's
    // own error.
    if (!settings.error.empty()) {
      error = settings.error;
      return CaptureCommand::SettingsError;
    }
  }
  // Comes after the settings so that its values replace theirs. It also returns the fault for
  // which the settings file was passed over.
  const CaptureCommand given = takeGivenOptions(line, options, error, port);
  if (given != CaptureCommand::Run) return given;
  if (line.operands.size() > 1) {
    error = "one port only: '" + line.operands[0] + "', then '" + line.operands[1] + "'";
    return CaptureCommand::Error;
  }
  // PORT and --port on one command line contradict each other. port.name is the last --port here,
  // since the command line was taken after the settings.
  if (!line.operands.empty() && givesPort(line)) {
    error = "one port only: --port '" + port.name + "', then '" + line.operands[0] + "'";
    return CaptureCommand::Error;
  }
  // Stands before the port checks, so --json alone is told that --list is wanting and is not asked
  // for a port.
  if (options.json && !options.list) {
    error = "--json goes with --list (--list --json prints the ports as JSON)";
    return CaptureCommand::Error;
  }
  // Listing needs no port, so it leaves before one is demanded. Two operands have been refused by
  // now even with --list, while a single PORT beside it is ignored.
  if (options.list) return CaptureCommand::List;
  // The operand wins over a port from the settings file. The empty where makes a bad name count as
  // the command line's mistake.
  if (!line.operands.empty()) port = {true, line.operands[0], ""};
  if (!port.given) {
    error = "which port? Give one: " + std::string(kPortForms) + " (--list shows the ports here)";
    return CaptureCommand::Error;
  }
  if (!readPortArgument(port.name.c_str(), options.portShown, options.portLink)) {
    // where decides both the prefix and the result. A bad name from the settings file gives
    // SettingsError, which main prints without the usage; one typed on the command line gives
    // Error, with the usage after it.
    error = port.where + (port.where.empty() ? "" : ": ") + "the port is " +
            std::string(kPortForms) + ", not '" + port.name + "'";
    return port.where.empty() ? CaptureCommand::Error : CaptureCommand::SettingsError;
  }
  options.portTyped = port.name;
  return CaptureCommand::Run;
}

std::string captureHelpText() {
  std::string text = kUsage;
  // The defaults and exit statuses in this text are typed out, so a change to CaptureOptions, the
  // default output name or the kExit constants must be repeated here. The 7 s follow from the
  // line: 10 bits for each byte make 115200 baud 11520 bytes/s, and 320 x 240 = 76800 pixels at
  // one byte each take about 6.7 s.
  text +=
      "Takes the screen of a Qavel handheld from a serial port, from the command line: a\n"
      "picture, a numbered series, an animated GIF or raw video. It opens no window and needs\n"
      "no display. The line runs at 115200 baud, 8 data bits, no parity, 1 stop bit; a full\n"
      "320 x 240 frame takes about 7 s.\n"
      "\n"
      "Port:\n"
#ifdef _WIN32
      "  PORT                 COM1 ... COM255, or usb:VID:PID[:SERIAL]: the USB serial device\n"
      "                       of that identity, whichever COM port it has (usb:0403:6001)\n"
#else
      "  PORT                 COM1 ... COM255, mapped as qavel-viewer maps them, a device\n"
      "                       path such as /dev/ttyUSB0, or usb:VID:PID[:SERIAL]: the USB\n"
      "                       serial device of that identity, wherever it is (usb:0403:6001)\n"
#endif
      "      --port PORT      the same as PORT: so the settings file can name the port\n"
      "                       (port = COM3), which a PORT given here overrides\n"
      "\n"
      "Options:\n"
      "  -o, --output FILE    where the frames go (default: qavel_screen.png); the kinds of\n"
      "                       FILE are under Outputs below\n"
      "  -n, --count N        stop after N complete frames (default 1; 0 = until the line ends\n"
      "                       or ^C)\n"
      "  -t, --timeout SECS   give up when no complete frame has arrived for SECS seconds\n"
      "      --window         write what the viewer's window would show (always 320 x 240: a\n"
      "                       frame smaller than the window leaves the earlier pixels around\n"
      "                       it) instead of the frame as sent (width x height); raw output and\n"
      "                       GIF are always window images\n"
      "  -q, --quiet          no progress display (errors are still printed)\n"
      "      --reconnect      when the line ends (the device unplugged or reset), or the port\n"
      "                       does not open, wait for the device and go on once it is back:\n"
      "                       the same outputs (a GIF or a series goes on across the gap);\n"
      "                       the gap counts towards --timeout\n"
      "      --list           print every serial device present: its COM name, path, stable\n"
      "                       names, USB identity and driver, and whether it can be opened\n"
      "                       now (if not, why); it opens none; then exit\n"
      "      --json           with --list: print it as one JSON document, for scripts\n"
      "      --no-config      read no settings file (Files, below): only these options count\n"
      "  -h, --help           print this help and exit\n"
      "      --version        print the version and exit\n"
      "\n"
      "Outputs:\n"
      "  NAME.png, NAME.bmp   each frame replaces the file (written to a temporary name, then\n"
      "                       renamed: never half written); the PNG has the device's palette,\n"
      "                       the BMP is what the viewer's Space writes\n"
      "  shot-%04d.png        a name with a number (%d, %i or %u, with 0, - and a width; %%\n"
      "                       for a %): one file per frame, numbered from 1\n"
      "  NAME.gif             one animated GIF of all frames, real timing (%% for a %)\n"
      "  -                    raw RGB24 window images on standard output: 320 x 240 x 3 bytes\n"
      "                       a frame, rows from the top, R G B\n"
      "\n"
      "Only frames seen from their first byte count: the frame the device is sending when the\n"
      "port opens is skipped (a note says so; the timeout goes on).\n"
      "\n"
      "A frame of width or height 0 has no picture: as sent, no PNG or BMP is written for it,\n"
      "and it does not count towards -n (a note says so, even with --quiet). The window, the\n"
      "GIF and raw video show the window as it stands, and count it.\n"
      "\n"
      "Progress goes to standard error: on a terminal one line updated in place (port, frames\n"
      "done, the frame arriving, bytes per second); otherwise one line per frame. It never\n"
      "holds the run up: progress that standard error cannot take at once (a pipe nobody\n"
      "reads, a terminal stopped with ^S) is dropped; notes and errors wait for room, and the\n"
      "end of the run waits at most half a second for them.\n"
      "\n"
      "Examples:\n"
      "  qavel-capture COM1\n"
      "                       one screenshot, qavel_screen.png\n"
      "  qavel-capture COM1 -n 20 -o shot-%04d.png\n"
      "                       a numbered series: shot-0001.png ... shot-0020.png\n"
      "  qavel-capture COM1 -n 0 -o bug.gif\n"
      "                       a GIF for a bug report, until ^C\n"
      "  qavel-capture COM1 -n 3 -o - | ffmpeg -use_wallclock_as_timestamps 1 -f rawvideo "
      "-pix_fmt rgb24 -s 320x240 -i - -r 25 -pix_fmt yuv420p clip.mp4\n"
      "                       a video through ffmpeg at the device's pace: 3 full frames,\n"
      "                       20 s\n"
      "  qavel-capture COM3 --quiet --timeout 30 -o after-flash.png\n"
      "                       in CI: fails with status 3 if no frame arrives within 30 s\n"
      "  qavel-capture COM3 --reconnect -n 0 -o session.gif\n"
      "                       one GIF across every reset of the device, until ^C\n"
#ifndef _WIN32
      "  qavel-capture /dev/ttyUSB0 --window -o window.bmp\n"
      "                       a device path; the window's 320 x 240 as a BMP\n"
#endif
      "\n"
      "Exit status:\n"
      "  0    done\n"
      "  1    the port could not be opened\n"
      "  2    a usage error\n"
      "  3    timed out (--timeout)\n"
      "  4    the line ended (device unplugged) before N frames (with -n 0: before any);\n"
      "       never with --reconnect\n"
      "  5    an output could not be written (checked before the port is opened: a file\n"
      "       there that you may not write is kept, as the viewer keeps its snapshot)\n"
#ifdef _WIN32
      "  130  interrupted by Ctrl+C, Ctrl+Break or closing the console\n"
#else
      "  128+N  stopped by signal N: 130 for ^C (SIGINT), 129 for SIGHUP, 131 for SIGQUIT\n"
      "         (Ctrl+\\), 143 for SIGTERM, and so for every signal that would end the\n"
      "         program and can be caught (SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, the\n"
      "         real-time signals, ...); one ignored when the run starts (nohup's\n"
      "         SIGHUP) stays ignored\n"
#endif
      "Whatever the exit, every file already written is complete (a GIF is closed with the\n"
      "frames it has) and no temporary file is left behind, but for a GIF that cannot take\n"
      "its name at the end: it stays whole under the temporary name that the error gives.\n";
#ifndef _WIN32
  // Left out on Windows, where COM names belong to the system and need no mapping.
  text +=
      "\n"
      "Ports:\n"
      "On Linux, COMn is the device named by the environment variable QAVEL_COMn, else the\n"
      "n-th serial device present: /dev/ttyS* with a UART behind it, then /dev/ttyUSB*, then\n"
      "/dev/ttyACM*.\n";
#endif
  // Generated from kOptions and the path really looked at, so this part follows the table without
  // an edit here.
  text += "\n" + settingsFileHelp(captureSettingsPath(), "capture.conf", kOptions, "count = 0",
                                  "--count 0");
  return text;
}

// QAVEL_VERSION has to be a macro for a string literal, as it is joined to its neighbours when
// compiled.
std::string captureVersionText() {
  return "qavel-capture " QAVEL_VERSION
         "\n"
         "Copyright (c) 2026 the Qavel viewer developers.\n"
         "MIT licence. giflib is under the MIT licence, lodepng under the zlib licence.\n";
}
