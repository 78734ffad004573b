#include "tools/qavel-sim/options.h"

#include <cerrno>
#include <cstdlib>

namespace qsim {

namespace {

bool parseUnsigned(const std::string& text, unsigned long long max, unsigned long long& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && value <= max;
}

bool parseSeconds(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return errno == 0 && *end == '\0' && value >= 0 && value < 1e9;
}

}  // namespace

bool parseSize(const std::string& text, int& width, int& height) {
  const auto x = text.find('x');
  if (x == std::string::npos) return false;
  unsigned long long w = 0, h = 0;
  if (!parseUnsigned(text.substr(0, x), kMaxFrameSide, w) ||
      !parseUnsigned(text.substr(x + 1), kMaxFrameSide, h)) {
    return false;
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

double lineBytesPerSecond(long baud) { return static_cast<double>(baud) / 10.0; }

std::uint64_t framesToSend(const Options& options) {
  if (options.count != 0) return options.count;
  if (!options.once) return 0;
  if (!options.images.empty()) return options.images.size();
  return patternPassLength(options.pattern);
}

bool parseOptions(const std::vector<std::string>& args, Options& o, std::string& error) {
  bool countGiven = false;
  bool targetGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool hasInlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      const auto eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        hasInlineValue = true;
      }
    }
    // Takes the option's value, from "--opt=value" or from the next argument.
    auto takeValue = [&](std::string& out) {
      if (hasInlineValue) {
        out = value;
        return true;
      }
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      out = args[++i];
      return true;
    };
    auto noValue = [&]() {
      if (hasInlineValue) error = arg + " takes no value";
      return !hasInlineValue;
    };
    auto setTarget = [&](Target t) {
      if (targetGiven) {
        error = "give only one of --device and --output";
        return false;
      }
      targetGiven = true;
      o.target = t;
      if (!takeValue(o.path)) return false;
      if (o.path.empty()) {
        error = arg + " needs a path";
        return false;
      }
      return true;
    };

    if (arg == "-h" || arg == "--help") {
      if (!noValue()) return false;
      o.help = true;
    } else if (arg == "-d" || arg == "--device") {
      if (!setTarget(Target::Device)) return false;
    } else if (arg == "-o" || arg == "--output") {
      if (!setTarget(Target::Output)) return false;
    } else if (arg == "--link") {
      if (!takeValue(o.linkPath)) return false;
      if (o.linkPath.empty()) {
        error = "--link needs a path";
        return false;
      }
    } else if (arg == "-p" || arg == "--pattern") {
      std::string name;
      if (!takeValue(name)) return false;
      if (!patternFromName(name, o.pattern)) {
        error = "unknown pattern '" + name + "' (palette, bars, counter, sizes, cycle)";
        return false;
      }
      o.patternGiven = true;
    } else if (arg == "-s" || arg == "--size") {
      std::string text;
      if (!takeValue(text)) return false;
      if (!parseSize(text, o.width, o.height)) {
        error = "--size wants WIDTHxHEIGHT, each 0 to " + std::to_string(kMaxFrameSide) +
                ", not '" + text + "'";
        return false;
      }
    } else if (arg == "--fit") {
      std::string name;
      if (!takeValue(name)) return false;
      if (!fitFromName(name, o.fit)) {
        error = "--fit wants scale or crop, not '" + name + "'";
        return false;
      }
    } else if (arg == "-f" || arg == "--fast") {
      if (!noValue()) return false;
      o.fast = true;
    } else if (arg == "-b" || arg == "--baud") {
      std::string text;
      unsigned long long baud = 0;
      if (!takeValue(text)) return false;
      if (!parseUnsigned(text, 100000000, baud) || baud < 10) {
        error = "--baud wants a rate from 10 up, not '" + text + "'";
        return false;
      }
      o.baud = static_cast<long>(baud);
    } else if (arg == "-n" || arg == "--count") {
      std::string text;
      unsigned long long n = 0;
      if (!takeValue(text)) return false;
      if (!parseUnsigned(text, ~0ULL, n) || n == 0) {
        error = "--count wants a number of frames from 1 up, not '" + text + "'";
        return false;
      }
      o.count = n;
      countGiven = true;
    } else if (arg == "-1" || arg == "--once") {
      if (!noValue()) return false;
      o.once = true;
    } else if (arg == "--pause") {
      std::string text;
      unsigned long long ms = 0;
      if (!takeValue(text)) return false;
      if (!parseUnsigned(text, 3600000, ms)) {
        error = "--pause wants milliseconds, not '" + text + "'";
        return false;
      }
      o.pauseMs = static_cast<long>(ms);
    } else if (arg == "--hold") {
      std::string text;
      if (!takeValue(text)) return false;
      if (!parseSeconds(text, o.holdSeconds)) {
        error = "--hold wants seconds, not '" + text + "'";
        return false;
      }
    } else if (arg == "-v" || arg == "--verbose") {
      if (!noValue()) return false;
      o.verbose = true;
    } else if (arg == "--") {
      o.images.insert(o.images.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      args.end());
      break;
    } else if (arg.size() > 1 && arg[0] == '-') {
      error = "unknown option '" + arg + "' (see --help)";
      return false;
    } else {
      o.images.push_back(arg);
    }
  }
  if (o.help) return true;
  if (countGiven && o.once) {
    error = "give --count or --once, not both";
    return false;
  }
  if (o.patternGiven && !o.images.empty()) {
    error = "give a --pattern or image files, not both";
    return false;
  }
  if (!o.linkPath.empty() && o.target != Target::Pty) {
    error = "--link is for the pseudo-terminal only, not with --device or --output";
    return false;
  }
  return true;
}

std::string helpText() {
  std::string t = R"(Usage: qavel-sim [OPTIONS] [IMAGE...]

A simulated Qavel handheld: sends screen frames in the device's serial
protocol to a new pseudo-terminal (default), a serial port (--device) or a file
(--output).

The protocol (device to viewer only, 115200 baud, 8 data bits, no parity, 1 stop
bit, no flow control). Frames follow each other with nothing between them:
  byte 0-1   width,  16-bit big-endian (high byte first)
  byte 2-3   height, 16-bit big-endian
  then       width x height pixel bytes, each a palette index 0x00-0xFE; rows
             from the top down, each row left to right
  then       0xFF, which ends the frame
0xFF is never a pixel (it always ends the frame), so palette entry 255 cannot
be sent; 0xFF in the header is just a header byte. The viewer shows frames up to
320 x 240; larger sizes are limited to 320 or 240 and the surplus bytes dropped.
There is no checksum and no reply: after any 0xFF the next byte starts a header.
A full 320 x 240 frame is 76805 bytes: about 6.7 s at 11520 bytes per second.

Where the frames go:
  (default)            create a pseudo-terminal, print the path of the end the
                       viewer opens (e.g. /dev/pts/3) as the first line on
                       stdout, and wait until it is opened; then send. Data
                       left over while nobody had it open is thrown away, and
                       each time it is opened (again) the current frame starts
                       over from its header. A viewer closing it pauses the
                       simulator until it is opened again.
      --link PATH      also make PATH a symlink to that device (removed at
                       exit; an old symlink there is replaced)
  -d, --device PATH    open a serial port instead (e.g. /dev/ttyUSB0) and set it
                       raw, 8N1, no flow control, at --baud
  -o, --output FILE    write the plain byte stream to FILE ("-" for stdout)

What is sent (default: --pattern cycle):
  -p, --pattern NAME   a built-in pattern:
                         palette  the 255 usable colours as a 16 x 16 grid of
                                  blocks, index = 16 x row + column (row 0 at
                                  the top); the last block (255) shows index 0
                         bars     eight colour bars moving left and a white band
                                  moving down, 16 frames per pass
                         counter  the frame number (0, 1, 2, ...) in large
                                  digits, white on blue
                         sizes    frames of several sizes smaller than the
                                  window, and full ones, each with a white
                                  border and its size written in it:)";
  // The list of sizes, wrapped under the description.
  const std::string indent(33, ' ');
  std::string row = indent;
  for (std::size_t i = 0; i < sizesPatternList().size(); ++i) {
    const Size& size = sizesPatternList()[i];
    std::string item = std::to_string(size.width) + "x" + std::to_string(size.height);
    item += i + 1 < sizesPatternList().size() ? "," : ";";
    if (row.size() + 1 + item.size() > 80) {
      t += "\n" + row;
      row = indent;
    }
    row += " " + item;
  }
  t += "\n" + row;
  t += R"(
                                  --size does not apply
                         cycle    palette, bars, counter in turn
  IMAGE...             picture files instead of a pattern, one frame each, in
                       order. BMP, PNG, JPEG, GIF, TGA, PNM and others are read.
                       Each pixel becomes the palette index of the nearest
                       colour (squared RGB distance; transparency on black).
                       A picture that fits into --size is sent at its own
                       size; a larger one is scaled down or cropped (--fit).
  -s, --size WxH       frame size for patterns, and the largest one for
                       pictures (default 320x240; each side 0 to )";
  t += std::to_string(kMaxFrameSide);
  t += R"()
      --fit scale|crop what to do with a picture larger than --size: scale it
                       down keeping its aspect ratio, each pixel the average of
                       those it covers (default), or keep its centre part

How fast and how long:
  -b, --baud RATE      line rate (default 115200): RATE / 10 bytes per second,
                       sent smoothly in small pieces; with --device also the
                       port's speed (a standard rate)
  -f, --fast           no pacing: as fast as the line takes it (on a pty: as
                       fast as the viewer reads)
      --pause MS       idle time after each frame, in milliseconds (default 0)
  -n, --count N        send N frames, then stop
  -1, --once           one pass, then stop: each picture once, or one pass of
                       the pattern (palette 1 frame, bars 16, counter 10,
                       sizes one of each, cycle 3)
                       Without --count or --once: loop until SIGINT or SIGTERM.
      --hold SECONDS   after the last frame, keep the pseudo-terminal open this
                       long (default: until the viewer closes it or the
                       simulator is stopped); a device or file is closed once
                       its bytes are out
  -v, --verbose        one line on stderr per frame sent
  -h, --help           this text

Messages go to stderr; stdout carries only the pty path (or the stream with
--output -). Exit status: 0 when done or stopped by a signal, 1 on an error,
2 on a wrong command line.

Examples:
  qavel-sim                          pty, cycle pattern at the real line rate
  qavel-sim --link /tmp/qavel-com1 & QAVEL_COM1=/tmp/qavel-com1 qavel-viewer
                                     (wait for the first stdout line, or the
                                     symlink, before opening it)
  exec 3< <(qavel-sim); read -r pty <&3; QAVEL_COM1=$pty qavel-viewer
  qavel-sim --link /tmp/qavel --pattern sizes --fast
  qavel-sim --device /dev/ttyUSB0 --pattern palette
  qavel-sim --once photo.png logo.bmp
  qavel-sim --output frames.bin --pattern counter --size 32x16 --count 3 --fast
  qavel-sim -o - --pattern palette --once --fast | xxd | head
)";
  return t;
}

}  // namespace qsim
