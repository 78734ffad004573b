#include "app/port_selection.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "app/captions.h"
#include "app/main_thread_calls.h"
#include "app/reconnection.h"
#include "common/printable_text.h"
#include "common/stderr_lines.h"
#include "ports/port_argument.h"
#include "ports/port_report.h"
#include "ports/reopen_report.h"
#include "protocol/frame_decoder.h"
#include "protocol/wire_format.h"
#include "serial/serial_link.h"

namespace app {
SerialLink* link = nullptr;
char portName[5] = "COM0";
std::string namedPort;
}  // namespace app

using app::link;
using app::portName;

namespace {

// A successful open means a worker runs and will report onClosed exactly once, as its last act.
bool workerStarted = false;
std::atomic<bool> workerClosed{false};
// closeLink has asked the worker to stop: its end is the viewer's, not the line's.
std::atomic<bool> closing{false};
// --reconnect: what the looks of the current wait have said.
ReopenReport reopenReport;

void linkClosed() {
  if (reconnecting() && !closing.load(std::memory_order_acquire)) {
    showWaitingCaption();
  } else {
    showPromptCaption();
  }
  workerClosed.store(true, std::memory_order_release);
  wakeMainThread();
}

// The run's one link with its callbacks; false, with no link, when it cannot be created.
bool createLink() {
  link = new (std::nothrow) SerialLink;
  if (link == nullptr) return false;
  link->setOnByte(feedByte);
  link->setOnOpened(showPortCaption);
  link->setOnClosed(linkClosed);
  return true;
}

// Opens linkName (for a USB identity, the device that has it now); when that fails, says why in one
// line on standard error, naming the port as the user named it (shownName), and the caption keeps
// the prompt (with --reconnect it says that the viewer waits for the device). An open the user
// must know more of (a lock file that cannot be checked) says that in the same way. An open again
// after the line ended (say false) says nothing while the device is missing: the caption tells;
// a port that is back but stays refused (busy, not permitted) is said once (ReopenReport).
bool openLink(const char* linkName, const char* shownName, bool say = true) {
  // No worker runs: the device may be mid-frame, so the first frame counts only if seen whole.
  restartFrameDecoder();
  workerClosed.store(false, std::memory_order_relaxed);
  // A USB identity is looked up now, at the open.
  const PortTarget target = portTargetNow(linkName);
  const char* name = target.link.c_str();
  workerStarted = !target.link.empty() && link->open(name, kDeviceLine.baudRate, kDeviceLine.parity,
                                                     kDeviceLine.dataBits) == 0;
  std::string message;
  if (say) {
    message = target.link.empty() ? noTargetMessage(shownName, target.problem)
              : workerStarted     ? openWarning(name, shownName)
                                  : openFailureMessage(name, link->openError(), shownName);
    // --reconnect's looks then say it only when it changes.
    reopenReport = ReopenReport{};
    if (!workerStarted) reopenReport.said = message;
  } else if (workerStarted) {
    reopenReport = ReopenReport{};
  } else {
    const bool missing = target.link.empty() || portIsMissing(name, link->openError());
    message = reopenReport.after(
        missing ? std::string() : openFailureMessage(name, link->openError(), shownName),
        std::chrono::steady_clock::now());
  }
  if (!message.empty()) {
    // Through the writer of its own: a standard error that blocks holds up no window.
    sayOnStderr(StderrText::kError, "qavel-viewer: " + printableText(message) + "\n");
  }
  if (!workerStarted && reconnecting()) setWaitingCaptionNow();
  return workerStarted;
}

}  // namespace

const char* shownPortName() { return app::namedPort.empty() ? portName : app::namedPort.c_str(); }

void selectPort(std::int8_t n) {
  if (link != nullptr || !createLink()) return;
  if (n > 8) n = 8;
  portName[3] = static_cast<char>(portName[3] + n);
  openLink(portName, portName);
}

bool selectNamedPort(const char* linkName, const char* shownName) {
  if (link != nullptr || !createLink()) return false;
  app::namedPort = shownName;
  return openLink(linkName, shownName);
}

bool linkIsDown() {
  return link != nullptr && (!workerStarted || workerClosed.load(std::memory_order_acquire));
}

bool reopenLink(const char* linkName) {
  return linkIsDown() && openLink(linkName, shownPortName(), false);
}

void closeLink() {
  if (link == nullptr) return;
  closing.store(true, std::memory_order_release);
  link->requestStop();
  // The worker may be waiting for us to draw a frame or change the caption; serve it until it
  // has said its last word, so that deleting the link (which waits for the thread) cannot hang.
  if (workerStarted) serveMainThreadCallsUntil(workerClosed);
  delete link;
  link = nullptr;
}

void stopLinkAtExit() {
  // The program is ending, and SDL may be on its way down or its display gone (Xlib's exit on a
  // lost X server runs these handlers): no parked call may run any more. The worker's hand-overs
  // then return at once, so the stop that gives the port back never waits on SDL.
  endMainThreadCalls();
  closeLink();
}

void resetPortSelectionForTest() {
  closeLink();
  std::strcpy(portName, "COM0");
  app::namedPort.clear();
  workerStarted = false;
  workerClosed.store(false);
  closing.store(false);
  reopenReport = ReopenReport{};
}
