// Where a program records the frames it takes (qavel-capture's --output): one picture file, a
// numbered series, an animated GIF or raw video on standard output (recording/output_name.h says
// which).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "recording/output_name.h"

struct FrameStore;

using CaptureClock = std::chrono::steady_clock;

struct CapturedFrame {
  const FrameStore& frame;           // as sent (width x height, at most 320 x 240)
  const FrameStore& window;          // the window after it (320 x 240)
  unsigned long number;              // from 1, among the frames that counted
  CaptureClock::time_point arrived;  // when its terminator was taken
};

enum class TakeResult {
  kWritten,
  kUnchanged,  // it counts, but changed nothing in the output (a GIF's frame without pixels);
               // note() says so
  kSkipped,    // nothing written and it does not count (a picture of no pixels); note() says so
  kFailed,     // error() says why; nothing more will be written
};

class FrameOutput {
 public:
  virtual ~FrameOutput() = default;
  // Before the port is opened: whether the output can be written at all (a GIF begins here).
  // False with the reason in error().
  virtual bool prepare() = 0;
  // Each frame seen whole, on the link's worker, in order.
  virtual TakeResult take(const CapturedFrame& captured) = 0;
  // The run is ending (any thread, before the worker is stopped): a take that waits on an output
  // that takes nothing more (a reader that has stopped reading) gives up, and so does every later
  // one (kFailed).
  virtual void abandon() {}
  // Once the worker has ended: completes the output (a GIF gets its last frame and its trailer,
  // and takes its name; raw video's last image goes out while its reader goes on taking it, until
  // half a second without). byCount: the run ended because its last frame had arrived. False with
  // the reason in error().
  virtual bool finish(CaptureClock::time_point end, bool byCount) = 0;

  const std::string& error() const { return error_; }
  const std::string& note() const { return note_; }
  // The file the last frame went to ("" for standard output), for the progress lines.
  const std::string& written() const { return written_; }

 protected:
  std::string error_;
  std::string note_;
  std::string written_;
};

// Before the port is opened: the error for what is at path when the run could not give a file
// its name (replaceRefusal: a folder, or a file the user may not write, which the run keeps as the
// viewer's snapshot keeps it), or "". *occupied, when given, tells whether anything is there.
std::string cannotReplaceAt(const std::string& path, bool* occupied = nullptr);

// The output named, for a run that started at start (a GIF's timing counts from it). window:
// pictures of the window instead of the frames as sent.
std::unique_ptr<FrameOutput> makeFrameOutput(const OutputName& name, bool window,
                                             CaptureClock::time_point start);

// Before anything is opened, for "-": the reason to refuse raw video when standard output is a
// terminal (it would fill the screen with bytes), naming the option it was given with ("-o -"),
// or "" when standard output is not a terminal.
std::string rawOutputToTerminalRefusal(const char* option);

// The kinds, one file each (picture_files.cpp, gif_output.cpp, raw_output.cpp).
std::unique_ptr<FrameOutput> makePictureFiles(const OutputName& name, bool window);
std::unique_ptr<FrameOutput> makeGifOutput(const OutputName& name, CaptureClock::time_point start);
std::unique_ptr<FrameOutput> makeRawOutput();
