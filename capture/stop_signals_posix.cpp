/*
 * A handler stores the latest stop signal's number in one lock-free atomic that the main thread
 * polls, while a scoped mask keeps the same signals from threads started under it.
 */
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>

#include "capture/stop_signals.h"
#include "common/stop_signal_list.h"

namespace {

std::atomic<int> stopAsked{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void onStopSignal(int number) { stopAsked.store(number, std::memory_order_relaxed); }

}  // namespace

void catchStopSignals() {
  catchStopSignalsWith(onStopSignal);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);  // a file past the size limit (ulimit -f): EFBIG, not the end
}

int stopSignalNumber() { return stopAsked.load(std::memory_order_relaxed); }

StopSignalsHeldOff::StopSignalsHeldOff() {
  static_assert(sizeof(sigset_t) <= sizeof saved_, "room for the mask");
  sigset_t held;
  sigemptyset(&held);
  for (int number : stopSignalNumbers()) sigaddset(&held, number);
  // The old mask goes into saved_ and the destructor sets it back whole, so a signal blocked
  // before stays blocked, and one held pending meanwhile arrives then.
  pthread_sigmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(saved_));
}

StopSignalsHeldOff::~StopSignalsHeldOff() {
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

void runEndedInOrder() {}
