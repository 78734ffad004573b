#include "capture/capture_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "capture/progress.h"
#include "capture/stop_signals.h"
#include "capture/terminal.h"
#include "ports/port_argument.h"
#include "ports/port_report.h"
#include "ports/reopen_report.h"
#include "protocol/frame_decoder.h"
#include "protocol/frame_store.h"
#include "protocol/wire_format.h"
#include "recording/frame_output.h"
#include "recording/window_canvas.h"
#include "serial/serial_link.h"

namespace {

constexpr auto kTick = std::chrono::milliseconds(100);  // progress redraws, stop-flag checks
// --reconnect: how often the port is looked for while the device is gone. A line that ended
// within this of its open is looked for only this long after the open: a device that keeps
// hanging up is not opened and closed without pause.
constexpr auto kLookEvery = std::chrono::milliseconds(250);

// What the worker tells the main thread, under the mutex.
struct RunState {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned long framesDone = 0;
  CaptureClock::time_point lastFrame;
  bool lineEnded = false;
  bool outputFailed = false;
};

// The run's parts; set up by runCapture before the link opens, then used by the worker.
RunState* run = nullptr;
FrameOutput* output = nullptr;
Progress* progress = nullptr;
unsigned long framesWanted = 0;
// Whether frames are still written: false once the frames asked for are done or the output has
// failed, so that frames arriving while the link stops change nothing.
std::atomic<bool> taking{false};

// The worker's own: the frame copied out of the store, the window, its counts.
FrameStore frameCopy;
FrameStore windowCanvas;
unsigned long framesTaken = 0;
std::uint64_t bytesTaken = 0;

// The worker's progress for the display, copied after each byte.
std::atomic<std::uint64_t> shownBytes{0};
std::atomic<std::uint32_t> shownPixels{0};
std::atomic<std::uint32_t> shownCapacity{0};
std::atomic<bool> shownReceiving{false};
std::atomic<bool> shownDeviceGone{false};

void takeByte(std::uint8_t byte) {
  feedByte(byte);
  const FrameDecoder& decoder = frameDecoder;
  shownBytes.store(++bytesTaken, std::memory_order_relaxed);
  shownPixels.store(decoder.pixelCount, std::memory_order_relaxed);
  shownCapacity.store(decoder.capacity, std::memory_order_relaxed);
  shownReceiving.store(decoder.state == ReceivePixels, std::memory_order_relaxed);
}

void lineClosed() {
  std::lock_guard<std::mutex> hold(run->mutex);
  run->lineEnded = true;
  run->changed.notify_all();
}

LinkProgress progressNow() {
  LinkProgress now;
  now.bytes = shownBytes.load(std::memory_order_relaxed);
  now.pixels = shownPixels.load(std::memory_order_relaxed);
  now.capacity = shownCapacity.load(std::memory_order_relaxed);
  now.receiving = shownReceiving.load(std::memory_order_relaxed);
  now.deviceGone = shownDeviceGone.load(std::memory_order_relaxed);
  return now;
}

std::string framesText(unsigned long done, unsigned long wanted) {
  std::string text = std::to_string(done);
  if (wanted != 0) text += " of " + std::to_string(wanted);
  return text + (done == 1 && wanted == 0 ? " frame" : " frames");
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// Opens the run's link on linkName; target is what was opened (for a USB identity, the device
// that has it now), or has no link and says why there is nothing to open. The device does not
// know when the port opens: the first frame counts only if it is whole.
bool openLink(SerialLink& link, const std::string& linkName, PortTarget& target) {
  restartFrameDecoder();
  target = portTargetNow(linkName);
  if (target.link.empty()) return false;
  // The worker and the port's own thread are born with the stop signals held off.
  StopSignalsHeldOff held;
  return link.open(target.link.c_str(), kDeviceLine.baudRate, kDeviceLine.parity,
                   kDeviceLine.dataBits) == kLinkOk;
}

// --reconnect: the port looked for while its line is down (its open failed, or it ended).
struct PortReturn {
  SerialLink* link = nullptr;
  bool down = false;
  CaptureClock::time_point openedAt;
  CaptureClock::time_point nextLook;
  ReopenReport report;  // what the looks of this wait have said

  void lineDown(CaptureClock::time_point now) {
    down = true;
    nextLook = std::max(now, openedAt + kLookEvery);
    shownDeviceGone.store(true, std::memory_order_relaxed);
    progress->note("waiting for the device (--reconnect)");
  }

  // Main thread, without the run's mutex: opens the port again when a look is due. The name is
  // resolved anew at every look (a by-id link may now lead to another node).
  void look(const CaptureOptions& options, CaptureClock::time_point now) {
    if (!down || now < nextLook) return;
    nextLook = now + kLookEvery;
    std::string shown, linkName;
    if (!readPortArgument(options.portTyped.c_str(), shown, linkName)) return;
    PortTarget target;
    if (!openLink(*link, linkName, target)) {
      // A port that is back but stays refused (busy, not permitted) is said once.
      const bool missing =
          target.link.empty() || portIsMissing(target.link.c_str(), link->openError());
      const std::string line =
          report.after(missing ? std::string()
                               : openFailureMessage(target.link.c_str(), link->openError(),
                                                    options.portShown.c_str()),
                       now);
      if (!line.empty()) progress->message(line);
      return;
    }
    report = ReopenReport{};
    openedAt = now;
    down = false;
    shownDeviceGone.store(false, std::memory_order_relaxed);
    progress->note("the device is back");
  }
};

// The main thread's wait for the end of the run; returns its exit status.
int waitForEnd(const CaptureOptions& options, CaptureClock::time_point start, PortReturn& back) {
  const auto timeout = std::chrono::duration_cast<CaptureClock::duration>(
      std::chrono::duration<double>(options.timeout));
  std::unique_lock<std::mutex> lock(run->mutex);
  for (;;) {
    if (run->outputFailed) return kExitOutputFailed;
    if (framesWanted != 0 && run->framesDone >= framesWanted) return kExitDone;
    // With --reconnect the line's end only starts the wait for the device.
    if (run->lineEnded && options.reconnect) {
      run->lineEnded = false;
      back.lineDown(CaptureClock::now());
    }
    // Without a count the line's end ends the run, once it has given something.
    if (run->lineEnded) {
      return framesWanted == 0 && run->framesDone > 0 ? kExitDone : kExitLineEnded;
    }
    if (const int signal = stopSignalNumber()) return kExitSignalled + signal;
    const auto now = CaptureClock::now();
    const auto since = run->framesDone == 0 ? start : run->lastFrame;
    if (options.timeout > 0 && now - since >= timeout) return kExitTimedOut;
    LinkProgress shown = progressNow();
    shown.framesDone = run->framesDone;
    lock.unlock();
    progress->tick(shown, now);
    // The worker's last act before its end takes the mutex: that worker is past the decoder.
    back.look(options, now);
    lock.lock();
    auto wait = kTick;
    if (back.down && back.nextLook - now < wait) {
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max(back.nextLook - now, CaptureClock::duration::zero()));
    }
    if (options.timeout > 0 && since + timeout - now < wait) {
      wait = std::chrono::duration_cast<std::chrono::milliseconds>(since + timeout - now) +
             std::chrono::milliseconds(1);
    }
    run->changed.wait_for(lock, wait);
  }
}

}  // namespace

// The decoder's hand-over of each complete frame, on the link's worker. Writing here holds the
// decoder up, which is allowed: the bytes wait in the port's queue meanwhile.
void presentFrame() {
  const auto arrived = CaptureClock::now();
  if (!taking.load(std::memory_order_acquire)) return;
  if (!frameSeenWhole()) {
    // The port opened while the device was sending this frame: what the decoder took for its
    // header was not one. Neither the output nor the window sees it, and the timeout goes on.
    progress->note("joined the stream in the middle of a frame; waiting for the next");
    return;
  }
  copyFrameStore(frameCopy);
  paintWindowCanvas(windowCanvas, frameCopy);
  const unsigned long number = framesTaken + 1;
  const TakeResult result = output->take(CapturedFrame{frameCopy, windowCanvas, number, arrived});
  switch (result) {
    case TakeResult::kWritten:
      progress->frameDone(number, frameCopy.width, frameCopy.height, output->written());
      break;
    case TakeResult::kUnchanged:
      progress->note(output->note());
      break;
    case TakeResult::kSkipped:
      // The run does not do what was asked for it: said even with --quiet.
      progress->notice(output->note());
      return;  // not counted: the timeout goes on
    case TakeResult::kFailed:
      break;
  }
  framesTaken = number;
  std::lock_guard<std::mutex> hold(run->mutex);
  if (result == TakeResult::kFailed) {
    run->outputFailed = true;  // a frame not written (or given up as the run ends) is not done
  } else {
    run->framesDone = number;
    run->lastFrame = arrived;
  }
  if (result == TakeResult::kFailed || (framesWanted != 0 && number >= framesWanted)) {
    taking.store(false, std::memory_order_release);
  }
  run->changed.notify_all();
}

int runCapture(const CaptureOptions& options) {
  const auto start = CaptureClock::now();
  RunState state;
  Progress display(options.portShown, options.count, !options.quiet, standardErrorIsTerminal());
  std::unique_ptr<FrameOutput> frames = makeFrameOutput(options.output, options.window, start);
  run = &state;
  progress = &display;
  output = frames.get();
  framesWanted = options.count;
  clearWindowCanvas(windowCanvas);
  catchStopSignals();

  if (!frames->prepare()) {
    display.message(frames->error());
    return kExitOutputFailed;
  }

  auto link = std::make_unique<SerialLink>();
  link->setOnByte(takeByte);
  link->setOnClosed(lineClosed);
  taking.store(true);
  PortReturn back;
  back.link = link.get();
  back.openedAt = start;
  shownDeviceGone.store(false, std::memory_order_relaxed);
  PortTarget target;
  if (!openLink(*link, options.portLink, target)) {
    const std::string failure =
        target.link.empty()
            ? noTargetMessage(options.portShown.c_str(), target.problem)
            : openFailureMessage(target.link.c_str(), link->openError(), options.portShown.c_str());
    display.message(failure);
    if (!options.reconnect) return kExitPortFailed;
    back.lineDown(start);
    back.report.said = failure;  // the looks say it again only once it changes
  } else {
    const std::string warning = openWarning(target.link.c_str(), options.portShown.c_str());
    if (!warning.empty()) display.message(warning);
  }

  int status = waitForEnd(options, start, back);
  const auto end = CaptureClock::now();
  taking.store(false, std::memory_order_release);
  frames->abandon();
  link->requestStop();
  link.reset();  // waits for the worker: no frame is taken from here on
  display.clear();

  const unsigned long done = state.framesDone;
  if (status == kExitOutputFailed) {
    display.message(frames->error());
  } else if (!frames->finish(end, status == kExitDone && framesWanted != 0)) {
    display.message(frames->error());
    status = kExitOutputFailed;
  }
  switch (status) {
    case kExitTimedOut:
      display.message("no complete frame for " + secondsText(options.timeout) + " s" +
                      (back.down ? " (the device is gone)" : "") + ": gave up after " +
                      framesText(done, framesWanted));
      break;
    case kExitLineEnded:
      display.message("the line ended after " + framesText(done, framesWanted) +
                      " (the device was unplugged or closed the port)");
      break;
    default:
      if (status > kExitSignalled) {
        display.message("interrupted after " + framesText(done, framesWanted));
      }
      break;
  }
  runEndedInOrder();
  return status;
}
