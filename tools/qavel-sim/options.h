// The simulator's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/qavel-sim/frame.h"
#include "tools/qavel-sim/image_file.h"

namespace qsim {

enum class Target {
  Pty,     // a new pseudo-terminal; its path is printed as the first line on stdout
  Device,  // a serial port given by path, set to raw 8N1 at the baud rate
  Output,  // a file, or stdout for "-": the plain byte stream
};

struct Options {
  Target target = Target::Pty;
  std::string path;      // the device or output file (Device, Output)
  std::string linkPath;  // symlink to the pty's device end (Pty), empty for none
  Pattern pattern = Pattern::Cycle;
  bool patternGiven = false;
  std::vector<std::string> images;
  int width = kScreenWidth;
  int height = kScreenHeight;
  Fit fit = Fit::Scale;
  bool fast = false;
  long baud = kDeviceLine.baudRate;
  std::uint64_t count = 0;  // frames to send; 0 = forever (or one pass with once)
  bool once = false;
  long pauseMs = 0;         // idle time after each frame
  double holdSeconds = -1;  // after the last frame, how long a pty stays open; < 0 = until closed
  bool verbose = false;
  bool help = false;
  bool version = false;
};

// Largest width and height --size accepts (frames above the window's 320 x 240 are allowed on
// purpose: the viewer limits them, and firmware authors may want to see how).
constexpr int kMaxFrameSide = 1024;

// Parses the arguments after the program name (common/command_line.h): options and pictures in
// any order, short options bundled (-1f), values next, joined (-n3) or after "=" (--count=3),
// long names shortened while they stay one option's (--pat bars), "--" ending the options. On
// failure returns false with a message in error. With --help or --version the options are not
// checked against each other.
bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// One option of the command line, as --help names it.
struct OptionInfo {
  const char* shortName;  // "-d", or nullptr
  const char* longName;   // "--device"
  const char* valueName;  // "PATH", or nullptr for an option that takes no value
};

// Every option parseOptions knows, in the order --help lists them.
std::vector<OptionInfo> optionList();

// An option as --help writes it at the start of its line: "-d, --device PATH", "    --link PATH".
std::string optionUsage(const OptionInfo& option);

// "WxH" with each side 0..kMaxFrameSide.
bool parseSize(const std::string& text, int& width, int& height);

// Bytes per second on a line of this baud rate with 8N1 framing: ten bits per byte.
double lineBytesPerSecond(long baud);

// Frames to send in all: 0 for without end.
std::uint64_t framesToSend(const Options& options);

std::string helpText();

// "qavel-sim 1.1.0" and a newline.
std::string versionText();

}  // namespace qsim
