#include "app/port_selection.h"

#include <atomic>
#include <cstring>
#include <new>

#include "app/captions.h"
#include "app/main_thread_calls.h"
#include "image/frame_decoder.h"
#include "serial/serial_link.h"

namespace app {
SerialLink* link = nullptr;
char portName[5] = "COM0";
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

}  // namespace

void selectPort(std::int8_t n) {
  if (link != nullptr) return;
  link = new (std::nothrow) SerialLink;
  if (link == nullptr) return;
  link->setOnByte(feedByte);
  link->setOnOpened(showPortCaption);
  link->setOnClosed(linkClosed);
  if (n > 8) n = 8;
  portName[3] = static_cast<char>(portName[3] + n);
  // The result is not shown: a port that cannot be opened leaves the prompt in the caption.
  workerStarted = link->open(portName, 115200, 0, 8) == 0;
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
  workerStarted = false;
  workerClosed.store(false);
}
