/*
 * Turns the simulator's argument list into an Options and builds the help and version texts. A
 * table, kOptions, pairs the way an option is written with a small function that checks its value
 * and stores it, and the shared command line reader gets its own table derived from that one.
 * parseOptions runs those functions in the order the options were given, then takes the pictures,
 * and checks which options exclude each other last, when nothing more can change. The small
 * functions at the top turn text into numbers with strict limits, and a failure anywhere ends in
 * one message in the caller's error string.
 */
#include "tools/qavel-sim/options.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "common/command_line.h"

namespace qsim {

namespace {

// Digits only, checked before strtoull sees the text, because strtoull itself takes leading spaces
// and a sign and would turn "-1" into a huge value. An empty text is refused too. value may
// already be overwritten when this returns false.
bool parseUnsigned(const std::string& text, unsigned long long max, unsigned long long& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  // errno catches a number too large for the type, where strtoull returns its largest value; with
  // max at ~0ULL, as --count has it, the comparison alone would let that through.
  return errno == 0 && *end == '\0' && value <= max;
}

// Takes fractions such as "0.5", as strtod reads them. Text without a number leaves end at its
// start, so the check for the terminating zero refuses it, as it does trailing text such as "5s".
bool parseSeconds(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  // The range also refuses what strtod accepts as words: "inf" is not below 1e9, and "nan" fails
  // both comparisons.
  return errno == 0 && *end == '\0' && value >= 0 && value < 1e9;
}

}  // namespace

// Splits at the first x: "320x240" gives "320" and "240", while "320x240x2" leaves "240x2" for the
// height, which parseUnsigned refuses, as it does the empty side of "x240". Only a lower-case x
// separates.
bool parseSize(const std::string& text, int& width, int& height) {
  const auto x = text.find('x');
  if (x == std::string::npos) return false;
  unsigned long long w = 0, h = 0;
  if (!parseUnsigned(text.substr(0, x), kMaxFrameSide, w) ||
      !parseUnsigned(text.substr(x + 1), kMaxFrameSide, h)) {
    return false;
  }
  // Reached when both sides are good, so a refused size leaves width and height as they were. The
  // limit kMaxFrameSide makes the narrowing to int lossless.
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

// A start bit, eight data bits and a stop bit make ten, so 115200 baud gives 11520 bytes per
// second.
double lineBytesPerSecond(long baud) { return static_cast<double>(baud) / 10.0; }

// An explicit count comes first. Without one, once decides between endless (0) and a single pass:
// two pictures give 2, and a pattern gives its own pass length.
std::uint64_t framesToSend(const Options& options) {
  if (options.count != 0) return options.count;
  if (!options.once) return 0;
  if (!options.images.empty()) return options.images.size();
  return patternPassLength(options.pattern);
}

namespace {

// A parse in progress: the options so far, the option being applied, and what the final checks
// need to know.
struct Parse {
  // Holds references, so what an option function stores lands in the caller's Options at once;
  // after a failure the options applied before it stay set.
  Parse(Options& o, std::string& e) : options(o), error(e) {}

  Options& options;
  std::string& error;
  std::string name;   // the option being applied, as given ("-d" or "--device"), for messages
  std::string value;  // its value
  // These two record that an option appeared, which the checks on --count with --once and on a
  // second target rely on.
  bool countGiven = false;
  bool targetGiven = false;

  // Returning false lets a check be written as "condition || p.fail(...)": the message is built
  // and stored only when the condition does not hold.
  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }
};

// --device and --output: only one of them.
bool setTarget(Parse& p, Target target) {
  // The flag is set by either option, so a repeated --device is refused just like --device
  // followed by --output.
  if (p.targetGiven) return p.fail("give only one of --device and --output");
  p.targetGiven = true;
  p.options.target = target;
  p.options.path = p.value;
  return !p.options.path.empty() || p.fail(p.name + " needs a path");
}

// The pointer to member lets one function serve the options without a value. It returns true so
// that the table's functions can pass its result straight on.
bool setFlag(Parse& p, bool Options::*flag) {
  p.options.*flag = true;
  return true;
}

struct OptionSpec {
  OptionInfo info;
  // A plain function pointer, which the lambdas in the table convert to because they capture
  // nothing; whatever they need must come through Parse.
  bool (*apply)(Parse& p);  // an option with a valueName finds it in p.value
};

// Every option, in the order --help lists them.
const OptionSpec kOptions[] = {
    {{nullptr, "--link", "PATH"},
     [](Parse& p) {
       p.options.linkPath = p.value;
       // An empty path has to be refused here, because an empty linkPath means that no link was
       // asked for and the option would be dropped silently.
       return !p.options.linkPath.empty() || p.fail("--link needs a path");
     }},
    {{"-d", "--device", "PATH"}, [](Parse& p) { return setTarget(p, Target::Device); }},
    {{"-o", "--output", "FILE"}, [](Parse& p) { return setTarget(p, Target::Output); }},
    {{"-p", "--pattern", "NAME"},
     [](Parse& p) {
       if (!patternFromName(p.value, p.options.pattern)) {
         return p.fail("unknown pattern '" + p.value + "' (palette, bars, counter, sizes, cycle)");
       }
       // The pattern has a default, so its value alone cannot tell checkCombinations whether the
       // user chose one; "--pattern cycle" looks just like no option at all.
       p.options.patternGiven = true;
       return true;
     }},
    {{"-s", "--size", "WxH"},
     [](Parse& p) {
       // Both sides may be 0. A repeated --size replaces the earlier one, since the functions run
       // in the order given.
       return parseSize(p.value, p.options.width, p.options.height) ||
              p.fail("--size wants WIDTHxHEIGHT, each 0 to " + std::to_string(kMaxFrameSide) +
                     ", not '" + p.value + "'");
     }},
    {{nullptr, "--fit", "scale|crop"},
     [](Parse& p) {
       return fitFromName(p.value, p.options.fit) ||
              p.fail("--fit wants scale or crop, not '" + p.value + "'");
     }},
    {{"-b", "--baud", "RATE"},
     [](Parse& p) {
       unsigned long long baud = 0;
       // The lower limit keeps the pace at one byte per second or more: 10 baud is 1.0 by
       // lineBytesPerSecond. A rate of 0 would give 0.0, the value the sender passes to its pacer
       // for --fast. The upper limit fits a 32-bit long.
       if (!parseUnsigned(p.value, 100000000, baud) || baud < 10) {
         return p.fail("--baud wants a rate from 10 up, not '" + p.value + "'");
       }
       p.options.baud = static_cast<long>(baud);
       return true;
     }},
    {{"-f", "--fast", nullptr}, [](Parse& p) { return setFlag(p, &Options::fast); }},
    {{nullptr, "--pause", "MS"},
     [](Parse& p) {
       unsigned long long ms = 0;
       // The limit is one hour: 3600 seconds of 1000 milliseconds. It also keeps the cast to long
       // lossless.
       if (!parseUnsigned(p.value, 3600000, ms)) {
         return p.fail("--pause wants milliseconds, not '" + p.value + "'");
       }
       p.options.pauseMs = static_cast<long>(ms);
       return true;
     }},
    {{"-n", "--count", "N"},
     [](Parse& p) {
       unsigned long long n = 0;
       // Zero is refused because a count of 0 in Options stands for no count, which would make the
       // simulator loop without end instead of sending nothing.
       if (!parseUnsigned(p.value, ~0ULL, n) || n == 0) {
         return p.fail("--count wants a number of frames from 1 up, not '" + p.value + "'");
       }
       p.options.count = n;
       p.countGiven = true;
       return true;
     }},
    {{"-1", "--once", nullptr}, [](Parse& p) { return setFlag(p, &Options::once); }},
    {{nullptr, "--hold", "SECONDS"},
     [](Parse& p) {
       // parseSeconds refuses negative values, so the default of -1, which means to wait until the
       // viewer closes, cannot be given by hand. "--hold 0" is valid and means no wait.
       return parseSeconds(p.value, p.options.holdSeconds) ||
              p.fail("--hold wants seconds, not '" + p.value + "'");
     }},
    {{"-v", "--verbose", nullptr}, [](Parse& p) { return setFlag(p, &Options::verbose); }},
    {{"-h", "--help", nullptr}, [](Parse& p) { return setFlag(p, &Options::help); }},
    {{nullptr, "--version", nullptr}, [](Parse& p) { return setFlag(p, &Options::version); }},
};

// kOptions as the parser takes them; each option's id is its place there.
std::vector<CommandLineOption> parserTable() {
  std::vector<CommandLineOption> table;
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    const OptionInfo& info = kOptions[i].info;
    // The names go in without their dashes: "--device" becomes "device" and "-d" becomes 'd', with
    // '\0' for an option that has no short name. Long names in kOptions must therefore start with
    // two dashes. The third field tells whether the option takes a value.
    table.push_back({info.longName + 2, info.shortName != nullptr ? info.shortName[1] : '\0',
                     info.valueName != nullptr, static_cast<int>(i)});
  }
  return table;
}

// The options that do not go together, once all are known.
bool checkCombinations(Parse& p) {
  // Runs after the pictures are stored, since one of the rules looks at them, and sees the final
  // state, so the order of the arguments makes no difference.
  const Options& o = p.options;
  if (p.countGiven && o.once) return p.fail("give --count or --once, not both");
  if (o.patternGiven && !o.images.empty()) {
    return p.fail("give a --pattern or image files, not both");
  }
  // The target leaves its default only through setTarget, so anything but Pty here means that
  // --device or --output was given.
  if (!o.linkPath.empty() && o.target != Target::Pty) {
    return p.fail("--link is for the pseudo-terminal only, not with --device or --output");
  }
  return true;
}

}  // namespace

// Copies the entries, but their pointers lead to string literals, so the list can be kept as long
// as needed.
std::vector<OptionInfo> optionList() {
  std::vector<OptionInfo> list;
  for (const OptionSpec& option : kOptions) list.push_back(option.info);
  return list;
}

std::string optionUsage(const OptionInfo& option) {
  // Four spaces are as wide as "-d, ", which keeps the long names in one column.
  std::string usage = option.shortName != nullptr ? std::string(option.shortName) + ", " : "    ";
  usage += option.longName;
  if (option.valueName != nullptr) usage += std::string(" ") + option.valueName;
  return usage;
}

bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
  std::vector<const char*> argv = {"qavel-sim"};
  // The pointers lead into the strings of args, which must stay unchanged while argv is in use.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const CommandLine line =
      readCommandLine(parserTable(), static_cast<int>(argv.size()), argv.data());
  Parse p(options, error);
  // The options that were read are applied before the reader's fault is looked at, so a bad value
  // among them is the error reported. The first failure ends the parse.
  for (const GivenOption& given : line.options) {
    p.name = given.name;
    p.value = given.value;
    // The id is an index into kOptions, set by parserTable, so both must keep the same order.
    if (!kOptions[given.id].apply(p)) return false;
  }
  if (line.fault == CommandLineFault::UnknownOption ||
      line.fault == CommandLineFault::AmbiguousOption) {
    return p.fail(line.error + " (see --help)");
  }
  if (line.fault != CommandLineFault::None) return p.fail(line.error);
  // Must come before checkCombinations, which reads the pictures through p.options, a reference to
  // this same object.
  options.images = line.operands;
  // --help and --version answer whatever else the line holds.
  if (options.help || options.version) return true;
  return checkCombinations(p);
}

std::string versionText() { return std::string("qavel-sim ") + QAVEL_VERSION + "\n"; }

// The text is raw string pieces, split where a value from the code goes in, so that the limits,
// the list of sizes and the version follow their sources. A piece ends at the first closing
// parenthesis directly followed by a double quote, so that pair must not occur inside the text.
// Numbers written out in it, such as the default rate and the frames per pass, have to be changed
// by hand.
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
                       stdout (a stdout that cannot take it is an error), and
                       wait until it is opened; then send. Data left over
                       while nobody had it open is thrown away, and each time
                       it is opened (again) the current frame starts over from
                       its header. A viewer closing it pauses the simulator
                       until it is opened again.
      --link PATH      also make PATH a symlink to that device (removed at
                       exit; an old symlink there is replaced)
  -d, --device PATH    open a serial port instead (e.g. /dev/ttyUSB0) and set it
                       raw, 8N1, no flow control, at --baud
  -o, --output FILE    write the plain byte stream to FILE ("-" for stdout)

What is sent (default: --pattern cycle):
  -p, --pattern NAME   a built-in pattern (the patterns are below)
  IMAGE...             picture files instead of a pattern, one frame each, in
                       order: BMP, PNG, JPEG, GIF, PNM (PBM, PGM, PPM), and TGA
                       when named .tga. A picture may have up to )";
  const std::string side = std::to_string(kMaxPictureSide);
  t += side + " x " + side;
  t += R"(
                       pixels; its size is read from its header and a larger
                       one refused before it is decoded (decoding one at the
                       limit takes about 0.5 GB of memory, a progressive JPEG
                       up to 0.8 GB).
                       Each pixel becomes the palette index of the nearest
                       colour (squared RGB distance; transparency on black).
                       A picture that fits into --size is sent at its own
                       size; a larger one is scaled down or cropped (--fit).
  -s, --size WxH       frame size for patterns, and the largest one for
                       pictures (default 320x240; each side 0 to )";
  t += std::to_string(kMaxFrameSide);
  // The first character of this piece closes the parenthesis opened before "default 320x240",
  // right after the inserted limit.
  t += R"()
      --fit scale|crop
                       what to do with a picture larger than --size: scale it
                       down keeping its aspect ratio, each pixel the average of
                       those it covers (default), or keep its centre part

The patterns (--pattern NAME):
  palette              the 255 usable colours as a 16 x 16 grid of blocks,
                       index = 16 x row + column (row 0 at the top); the last
                       block (255) shows index 0
  bars                 eight colour bars moving left and a white band moving
                       down, 16 frames per pass
  counter              the frame number (0, 1, 2, ...) in large digits, white
                       on blue
  sizes                frames of several sizes smaller than the window, and
                       full ones, each with a white border and its size)";
  // The list of sizes, wrapped under the description.
  const std::string indent(22, ' ');
  std::string row = indent + " written in it:";
  for (std::size_t i = 0; i < sizesPatternList().size(); ++i) {
    const Size& size = sizesPatternList()[i];
    std::string item = std::to_string(size.width) + "x" + std::to_string(size.height);
    // The closing remark is joined to the last size and counted with it, so the two wrap as one
    // unit.
    item += i + 1 < sizesPatternList().size() ? "," : "; --size does not apply";
    // The 1 is the space before the item. The first row starts with 37 characters, so an
    // 8-character item such as "320x240," brings it to 46; an item that would pass 80 starts a new
    // row instead.
    if (row.size() + 1 + item.size() > 80) {
      t += "\n" + row;
      row = indent;
    }
    row += " " + item;
  }
  // The loop writes a row out only when the next item does not fit, so the last one is still
  // pending here.
  t += "\n" + row;
  t += R"(
  cycle                palette, bars, counter in turn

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
                       sizes one of each, cycle 3). Without --count or --once
                       the simulator loops until SIGINT or SIGTERM.
      --hold SECONDS   after the last frame, keep the pseudo-terminal open this
                       long (default: until the viewer closes it or the
                       simulator is stopped); a device or file is closed once
                       its bytes are out
  -v, --verbose        one line on stderr per frame sent
  -h, --help           this text
      --version        the name and version, ")";
  // Drops the newline that ends versionText, so that the closing quote and parenthesis stay on the
  // same line as the version.
  t += versionText().substr(0, versionText().size() - 1);
  t += R"("

Messages go to stderr; stdout carries only the pty path (or the stream with
--output -). Exit status: 0 when done or stopped by a signal, 1 on an error,
2 on a wrong command line.

Examples:
  qavel-sim                          pty, cycle pattern at the real line rate
  qavel-sim --link /tmp/qavel-com1 & QAVEL_COM1=/tmp/qavel-com1 qavel-viewer
                                     the viewer on the simulator as COM1 (wait
                                     for the first stdout line, or the
                                     symlink, before opening it)
  exec 3< <(qavel-sim); read -r pty <&3; QAVEL_COM1=$pty qavel-viewer
                                     the same, waiting for the first line
  qavel-sim --link /tmp/qavel --pattern sizes --fast
                                     every frame size, as fast as it is read
  qavel-sim --device /dev/ttyUSB0 --pattern palette
                                     the palette on a real serial port
  qavel-sim --once photo.png logo.bmp
                                     two pictures, one frame each, then stop
  qavel-sim --output frames.bin --pattern counter --size 32x16 --count 3 --fast
                                     three small frames into a file
  qavel-sim -o - --pattern palette --once --fast | xxd | head
                                     the bytes of a frame, in hex
)";
  return t;
}

}  // namespace qsim
