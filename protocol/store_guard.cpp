/*
 * Lets a reader shut out decoder steps: it raises readerWaiting, then waits for stepUnderWay to
 * fall, while stepAside yields.
 */
#include "protocol/store_guard.h"

#include <mutex>
#include <thread>

#include "protocol/process_barrier.h"

namespace store_guard {

alignas(64) std::atomic<std::uint32_t> stepUnderWay{0};
alignas(64) std::atomic<std::uint32_t> readerWaiting{0};

#ifndef QAVEL_THREAD_SANITIZER
const bool barrierPaysForSteps = registerProcessWideBarrier();
#endif

void stepAside() {
  do {
    // Without this, reader and decoder would wait for each other.
    stepUnderWay.store(0, std::memory_order_release);
    while (readerWaiting.load(std::memory_order_acquire)) std::this_thread::yield();
    // Marked before the recheck, as a new reader may have arrived since the wait ended.
    markStep();
  } while (readerWaiting.load(std::memory_order_seq_cst));
}

}  // namespace store_guard

namespace {

std::mutex readerTurn;  // one reader at a time owns readerWaiting

}  // namespace

FrameStoreLock::FrameStoreLock() {
  using namespace store_guard;
  readerTurn.lock();
  readerWaiting.store(1, std::memory_order_seq_cst);
  if (barrierPaysForSteps) processWideBarrier();
  while (stepUnderWay.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

FrameStoreLock::~FrameStoreLock() {
  // Cleared before unlocking; afterwards it could wipe out the next reader's 1.
  store_guard::readerWaiting.store(0, std::memory_order_release);
  readerTurn.unlock();
}
