#include "capture/options.h"

#include <cstdlib>
#include <cstring>

#include "ports/port_argument.h"

#ifndef QAVEL_VERSION
#define QAVEL_VERSION "1.1.0"
#endif

namespace {

#ifdef _WIN32
constexpr const char* kPortValues = "COMn (n from 1 to 255)";
#else
constexpr const char* kPortValues = "COMn (n from 1 to 255) or a device path such as /dev/ttyUSB0";
#endif

constexpr unsigned long kMostFrames = 1000000000ul;
constexpr double kLongestTimeout = 1000000.0;  // about eleven days

const char* const kUsage = "Usage: qavel-capture [OPTIONS] PORT\n";

struct Argument {
  const char* shortName;  // "-o", or nullptr
  const char* longName;   // "--output"
  bool takesValue;
};

const Argument kArguments[] = {
    {"-o", "--output", true},     {"-n", "--count", true},       {"-t", "--timeout", true},
    {nullptr, "--window", false}, {"-q", "--quiet", false},      {nullptr, "--list", false},
    {"-h", "--help", false},      {nullptr, "--version", false},
};

// Which option argv[i] is, and its value: the next argument, after "=" (long names) or joined
// (short names). Advances i past a separate value. False for an unknown option; true with
// hasValue false when a value is missing.
bool matchOption(int argc, const char* const argv[], int& i, const Argument*& option,
                 const char*& value, bool& hasValue) {
  const char* arg = argv[i];
  for (const Argument& candidate : kArguments) {
    const std::size_t longLength = std::strlen(candidate.longName);
    const char* rest = nullptr;
    if (std::strncmp(arg, candidate.longName, longLength) == 0 &&
        (arg[longLength] == '\0' || (arg[longLength] == '=' && candidate.takesValue))) {
      rest = arg[longLength] == '=' ? arg + longLength + 1 : nullptr;
    } else if (candidate.shortName != nullptr && std::strncmp(arg, candidate.shortName, 2) == 0 &&
               (arg[2] == '\0' || candidate.takesValue)) {
      rest = arg[2] != '\0' ? arg + 2 : nullptr;
    } else {
      continue;
    }
    option = &candidate;
    value = rest;
    hasValue = rest != nullptr;
    if (candidate.takesValue && !hasValue && i + 1 < argc) {
      value = argv[++i];
      hasValue = true;
    }
    return true;
  }
  return false;
}

bool readCount(const char* text, unsigned long& count) {
  if (*text == '\0') return false;
  unsigned long number = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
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
      point = true;
    } else {
      return false;
    }
  }
  if (!digit) return false;
  const double value = std::strtod(text, nullptr);
  if (!(value > 0) || value > kLongestTimeout) return false;
  seconds = value;
  return true;
}

bool readPort(const char* text, CaptureOptions& options) {
  const std::string link = linkNameForPort(text);
  if (link.empty()) return false;
  const unsigned number = comNumberOf(text);
  options.portShown = number != 0 ? "COM" + std::to_string(number) : std::string(text);
  options.portLink = link;
  return true;
}

}  // namespace

const char* captureUsage() { return kUsage; }

CaptureCommand parseCaptureOptions(int argc, const char* const argv[], CaptureOptions& options,
                                   std::string& error) {
  std::string outputError;
  if (!parseOutputName("qavel_screen.png", options.output, outputError))
    return CaptureCommand::Error;
  const char* port = nullptr;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const bool looksLikeOption = !optionsEnded && arg[0] == '-' && arg[1] != '\0';
    if (!looksLikeOption) {
      if (port != nullptr) {
        error = "one port only: '" + std::string(port) + "', then '" + arg + "'";
        return CaptureCommand::Error;
      }
      port = arg;
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      optionsEnded = true;
      continue;
    }
    const Argument* option = nullptr;
    const char* value = nullptr;
    bool hasValue = false;
    if (!matchOption(argc, argv, i, option, value, hasValue)) {
      error = "unknown option '" + std::string(arg) + "'";
      return CaptureCommand::Error;
    }
    const std::string name = option->longName;
    if (name == "--help") return CaptureCommand::Help;
    if (name == "--version") return CaptureCommand::Version;
    if (option->takesValue && !hasValue) {
      error = name + " needs a value (see --help)";
      return CaptureCommand::Error;
    }
    if (name == "--output") {
      if (!parseOutputName(value, options.output, error)) return CaptureCommand::Error;
    } else if (name == "--count") {
      if (!readCount(value, options.count)) {
        error =
            "--count takes a number of frames, 0 for no limit, not '" + std::string(value) + "'";
        return CaptureCommand::Error;
      }
    } else if (name == "--timeout") {
      if (!readSeconds(value, options.timeout)) {
        error = "--timeout takes a number of seconds above 0, e.g. 30 or 2.5, not '" +
                std::string(value) + "'";
        return CaptureCommand::Error;
      }
    } else if (name == "--window") {
      options.window = true;
    } else if (name == "--quiet") {
      options.quiet = true;
    } else if (name == "--list") {
      options.list = true;
    }
  }
  if (options.list) return CaptureCommand::List;
  if (port == nullptr) {
    error = "which port? Give one: " + std::string(kPortValues) + " (--list shows COM1-COM8)";
    return CaptureCommand::Error;
  }
  if (!readPort(port, options)) {
    error = "the port is " + std::string(kPortValues) + ", not '" + port + "'";
    return CaptureCommand::Error;
  }
  return CaptureCommand::Run;
}

std::string captureHelpText() {
  std::string text = kUsage;
  text +=
      "Takes the screen of a Qavel handheld from a serial port, from the command line: a\n"
      "picture, a numbered series, an animated GIF or raw video. It opens no window and needs\n"
      "no display. The line runs at 115200 baud, 8 data bits, no parity, 1 stop bit; a full\n"
      "320 x 240 frame takes about 7 s.\n"
      "\n"
      "Port:\n"
#ifdef _WIN32
      "  PORT                 COM1 ... COM255\n"
#else
      "  PORT                 COM1 ... COM255, mapped as qavel-viewer maps them, or a device\n"
      "                       path such as /dev/ttyUSB0\n"
#endif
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
      "      --list           print which device each of COM1-COM8 stands for here (or that\n"
      "                       none does), and whether it can be opened now (if not, why); then\n"
      "                       exit\n"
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
      "  4    the line ended (device unplugged) before N frames (with -n 0: before any)\n"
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
  text +=
      "\n"
      "Ports:\n"
      "On Linux, COMn is the device named by the environment variable QAVEL_COMn, else the\n"
      "n-th serial device present: /dev/ttyS* with a UART behind it, then /dev/ttyUSB*, then\n"
      "/dev/ttyACM*.\n";
#endif
  return text;
}

std::string captureVersionText() {
  return "qavel-capture " QAVEL_VERSION
         "\n"
         "Copyright (c) 2026 the Qavel viewer developers.\n"
         "MIT licence. giflib is under the MIT licence, lodepng under the zlib licence.\n";
}
