#include "app/main_thread_calls.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "app/main_wake.h"

namespace {

std::mutex slotMutex;
std::condition_variable slotChanged;
MainThreadCall parkedCall = nullptr;  // guarded by slotMutex
std::uint64_t parkedCount = 0;        // guarded: calls parked so far
std::uint64_t servedCount = 0;        // guarded: calls run (or released) so far
bool runningParked = false;           // guarded: a parked call is running now
bool callerReleased = false;          // guarded: that call has let its caller go
bool ended = false;                   // guarded
std::atomic<bool> callParked{false};  // cheap test for the busy main loop
std::thread::id mainThreadId;

// Runs the parked call with the mutex released, so the call can take other locks. The slot is
// free from the start: a caller that the call lets go early (releaseCaller) may park its next call
// meanwhile, which then runs after this one.
void runParkedCall(std::unique_lock<std::mutex>& lock) {
  MainThreadCall call = parkedCall;
  parkedCall = nullptr;
  callParked.store(false, std::memory_order_relaxed);
  callerReleased = false;
  runningParked = true;
  lock.unlock();
  call();
  lock.lock();
  runningParked = false;
  if (!callerReleased) {
    ++servedCount;
    slotChanged.notify_all();
  }
}

}  // namespace

void adoptMainThread() { mainThreadId = std::this_thread::get_id(); }

bool runOnMainThread(MainThreadCall call) {
  std::unique_lock<std::mutex> lock(slotMutex);
  if (ended) return false;
  if (std::this_thread::get_id() == mainThreadId) {
    lock.unlock();
    call();
    return true;
  }
  slotChanged.wait(lock, [] { return parkedCall == nullptr || ended; });
  if (ended) return false;
  parkedCall = call;
  const std::uint64_t ticket = ++parkedCount;
  callParked.store(true, std::memory_order_release);
  slotChanged.notify_all();
  wakeMainWait();  // --low-cpu: a main thread asleep between events
  slotChanged.wait(lock, [ticket] { return servedCount >= ticket || ended; });
  return servedCount >= ticket;
}

void releaseCaller() {
  std::lock_guard<std::mutex> lock(slotMutex);
  if (!runningParked || callerReleased) return;  // a call run directly, or let go already
  callerReleased = true;
  ++servedCount;
  slotChanged.notify_all();
}

void serveMainThreadCalls() {
  if (!callParked.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(slotMutex);
  if (parkedCall != nullptr && !ended) runParkedCall(lock);
}

void serveMainThreadCallsUntil(const std::atomic<bool>& done) {
  std::unique_lock<std::mutex> lock(slotMutex);
  while (!done.load(std::memory_order_acquire)) {
    if (parkedCall != nullptr && !ended) {
      runParkedCall(lock);
    } else {
      slotChanged.wait(lock);
    }
  }
}

void wakeMainThread() {
  // Taking the mutex orders the caller's flag store before the waiter's next look at it.
  { std::lock_guard<std::mutex> lock(slotMutex); }
  slotChanged.notify_all();
  wakeMainWait();
}

void endMainThreadCalls() {
  std::lock_guard<std::mutex> lock(slotMutex);
  ended = true;
  if (parkedCall != nullptr) {
    parkedCall = nullptr;
    callParked.store(false, std::memory_order_relaxed);
  }
  slotChanged.notify_all();
}

bool callParkedForTest() { return callParked.load(std::memory_order_acquire); }

void resetMainThreadCallsForTest() {
  std::lock_guard<std::mutex> lock(slotMutex);
  ended = false;
  parkedCall = nullptr;
  parkedCount = servedCount = 0;
  runningParked = callerReleased = false;
  callParked.store(false, std::memory_order_relaxed);
  mainThreadId = std::thread::id();
}
