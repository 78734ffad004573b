#include "app/event_loop.h"

#include <SDL.h>

#include <atomic>
#include <csignal>

#include "app/key_table.h"
#include "app/main_thread_calls.h"
#include "app/port_selection.h"
#include "image/snapshot.h"

namespace {

// The number of the signal that asked the viewer to end, 0 until one has. Lock-free, so that the
// handler may store it.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may store it");

void noteStopSignal(int number) { stopSignal.store(number, std::memory_order_relaxed); }

}  // namespace

void catchStopSignals() {
  std::signal(SIGINT, noteStopSignal);
  std::signal(SIGTERM, noteStopSignal);
#ifdef SIGHUP
  std::signal(SIGHUP, noteStopSignal);
#endif
}

int runEventLoop() {
  SDL_Event event;
  for (;;) {
    if (const int number = stopSignal.load(std::memory_order_relaxed)) {
      closeLink();
      return 128 + number;
    }
    serveMainThreadCalls();
    if (!SDL_PollEvent(&event)) continue;
    if (event.type == SDL_QUIT) {
      closeLink();
      return 0;
    }
    if (event.type != SDL_KEYUP) continue;
    const KeyCommand command = commandForKey(event.key.keysym.sym);
    switch (command.action) {
      case KeyAction::Quit:
        return 0;
      case KeyAction::SelectPort:
        selectPort(command.port);
        break;
      case KeyAction::Snapshot:
        saveSnapshot();
        break;
      case KeyAction::None:
        break;
    }
  }
}
