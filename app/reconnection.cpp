#include "app/reconnection.h"

#include <algorithm>
#include <chrono>

#include "app/port_selection.h"
#include "ports/port_argument.h"
#include "ports/port_watch.h"

namespace {

using Clock = std::chrono::steady_clock;

// A look costs an open of a name that is usually missing; four a second find a device soon
// enough where no folder tells of it (on Windows, or a name that no watch covers).
constexpr auto kLookEvery = std::chrono::milliseconds(250);

bool enabled = false;
std::string typedPort;  // "" for a digit's COMn (app::portName)
bool waiting = false;   // the link is down and looked for
Clock::time_point openedAt;
Clock::time_point nextLook;
PortWatch* watch = nullptr;  // made with the first wait

const char* portText() { return typedPort.empty() ? app::portName : typedPort.c_str(); }

void startWaiting(Clock::time_point now) {
  waiting = true;
  // A line that ended as soon as it opened is not opened again at once: a device that keeps
  // hanging up would have the viewer open and close it without pause.
  nextLook = std::max(now, openedAt + kLookEvery);
  if (watch == nullptr) watch = new PortWatch;
  std::string shown, linkName;
  if (readPortArgument(portText(), shown, linkName)) watch->watchFor(linkName.c_str());
}

}  // namespace

void reconnectToPorts(const std::string& port) {
  enabled = true;
  typedPort = port;
}

bool reconnecting() { return enabled; }

void serveReconnection() {
  if (!enabled) return;
  const bool down = linkIsDown();
  if (!down) {
    if (waiting || openedAt == Clock::time_point()) openedAt = Clock::now();
    waiting = false;
    return;
  }
  const Clock::time_point now = Clock::now();
  if (!waiting) startWaiting(now);
  if (watch->takeChanges()) nextLook = now;
  if (now < nextLook) return;
  nextLook = now + kLookEvery;
  // Resolved anew at every look: the name may now stand for another device node.
  std::string shown, linkName;
  if (readPortArgument(portText(), shown, linkName)) {
    if (reopenLink(linkName.c_str())) {
      openedAt = now;
      waiting = false;
      return;
    }
    watch->watchFor(linkName.c_str());  // a folder on the way may have appeared meanwhile
  }
}

int reconnectionDelay() {
  if (!waiting) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextLook - Clock::now());
  return int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

int reconnectionWatchFd() { return waiting && watch != nullptr ? watch->fd() : -1; }

void resetReconnectionForTest() {
  enabled = false;
  typedPort.clear();
  waiting = false;
  openedAt = nextLook = Clock::time_point();
}
