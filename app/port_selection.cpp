#include "app/port_selection.h"

#include <atomic>
#include <cstring>
#include <new>

#include "app/captions.h"
#include "app/main_thread_calls.h"
#include "image/frame_decoder.h"
#include "serial/port_report.h"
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

void linkClosed() {
  showPromptCaption();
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

bool openLink(const char* name) {
  workerStarted = link->open(name, 115200, 0, 8) == 0;
  return workerStarted;
}

}  // namespace

const char* shownPortName() { return app::namedPort.empty() ? portName : app::namedPort.c_str(); }

void selectPort(std::int8_t n) {
  if (link != nullptr || !createLink()) return;
  if (n > 8) n = 8;
  portName[3] = static_cast<char>(portName[3] + n);
  // The result is not shown: a port that cannot be opened leaves the prompt in the caption.
  openLink(portName);
}

bool selectNamedPort(const char* linkName, const char* shownName, std::string& failure) {
  if (link != nullptr) {
    failure = "cannot open " + std::string(shownName) + ": a port is already chosen";
    return false;
  }
  if (!createLink()) {
    failure = openFailureMessage(linkName, ERROR_NOT_ENOUGH_MEMORY, shownName);
    return false;
  }
  app::namedPort = shownName;
  if (openLink(linkName)) return true;
  failure = openFailureMessage(linkName, link->openError(), shownName);
  return false;
}

void closeLink() {
  if (link == nullptr) return;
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
}
