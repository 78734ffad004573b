// The main thread's wake-up on Windows: an automatic-reset event.
#include <windows.h>

#include <atomic>

#include "app/main_wake.h"

namespace {

std::atomic<HANDLE> wakeEvent{nullptr};

}  // namespace

bool openMainWake() {
  if (wakeEvent.load() != nullptr) return true;
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return false;
  wakeEvent.store(event);
  return true;
}

// The console's Ctrl+C reaches the C runtime's SIGINT handler on a thread of its own, where
// SetEvent may be called.
void wakeMainWait() {
  if (HANDLE event = wakeEvent.load(std::memory_order_relaxed)) SetEvent(event);
}

void* mainWakeEvent() { return wakeEvent.load(std::memory_order_relaxed); }

// The wait itself resets the event as it returns on it; nothing is left to take.
void takeMainWake() {}
