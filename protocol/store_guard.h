// Keeps each step of the decoder and a reader of the frame store (the snapshot's copy) apart, at
// no locked instruction per byte for the decoder: the rare reader pays for the exclusion instead.
//
// Two flags, each written by one side only:
//   stepUnderWay   the decoder's: true for the length of one step (one byte into the store);
//   readerWaiting  the reader's: true from the reader's arrival until it has read.
// Decoder, per step: stepUnderWay = true; compiler-only fence; if readerWaiting, step aside
//   (stepUnderWay = false, wait for !readerWaiting, begin again); the step; stepUnderWay = false
//   (release).
// Reader: readerWaiting = true; process-wide barrier (protocol/process_barrier.h); wait for
//   !stepUnderWay (acquire); read; readerWaiting = false (release).
//
// Why no step overlaps a read. Each hardware thread may let a load run ahead of its own earlier
// store (store-load reordering); with a fence on one side only, both could see the other's flag
// false and go ahead together. The barrier makes every decoder thread execute a full fence at some
// point F while the reader's call lasts. A decoder's look at readerWaiting after F sees true, so
// that step waits. A look before F means that step's stepUnderWay = true, which precedes it, has
// reached memory by F: after the barrier the reader sees that mark or a later step's end, never
// an earlier value, and so goes on only after the step's end, whose release store hands the
// step's writes to the reader's acquire load. The other way round,
// the reader's release of readerWaiting keeps its reads before the decoder's next writes (the
// decoder's load of the flag is an acquire).
//
// Without the barrier (a Linux kernel without the private expedited membarrier) and always under
// ThreadSanitizer, which does not model membarrier, both sides use seq_cst atomics instead: the
// decoder's store is an exchange, and the same two flags are the textbook two-flag exclusion.
// Under TSan this is the protocol it checks.
//
// What it pays for: feedByte takes 2.8 ns a byte over full frames, 5.7 behind a spinlock.
// The flags are 32-bit words: one-byte flags cost the same steps 1.2 ns a byte more.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(__SANITIZE_THREAD__)
#define QAVEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QAVEL_THREAD_SANITIZER 1
#endif
#endif

namespace store_guard {

extern std::atomic<std::uint32_t> stepUnderWay;   // written by the decoder's thread only
extern std::atomic<std::uint32_t> readerWaiting;  // written by readers only, one at a time

// True when readers issue the process-wide barrier, so that steps need no fence of their own.
#ifdef QAVEL_THREAD_SANITIZER
constexpr bool barrierPaysForSteps = false;
#else
extern const bool barrierPaysForSteps;
#endif

inline void markStep() {
  if (__builtin_expect(barrierPaysForSteps, true)) {
    stepUnderWay.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the store stays before the load
  } else {
    stepUnderWay.store(1, std::memory_order_seq_cst);
  }
}

// A reader is waiting or reading: lets it go first, then marks the step again. Out of line, and the
// branches to it and to the fallback marked unlikely, so that a step's usual path runs straight
// (its figure is feedByte's, protocol/frame_decoder.cpp).
__attribute__((noinline)) void stepAside();

}  // namespace store_guard

// One step of the decoder, for the scope it lives in: a few stores into the store, never a wait
// for another thread (presentFrame runs outside any step). Decoder's thread only.
class DecoderStep {
 public:
  DecoderStep() {
    store_guard::markStep();
    if (__builtin_expect(store_guard::readerWaiting.load(std::memory_order_seq_cst), 0)) {
      store_guard::stepAside();
    }
  }
  ~DecoderStep() { store_guard::stepUnderWay.store(0, std::memory_order_release); }
  DecoderStep(const DecoderStep&) = delete;
  DecoderStep& operator=(const DecoderStep&) = delete;
};

// Holds the decoder off for the scope it lives in, once any step under way has ended: the
// snapshot's copy, and tests that look at the store while a decoder runs. Any thread but the
// decoder's own while it is inside a step (which would wait for ever); readers take turns. Held
// only for short stretches: the decoder spins meanwhile.
class FrameStoreLock {
 public:
  FrameStoreLock();
  ~FrameStoreLock();
  FrameStoreLock(const FrameStoreLock&) = delete;
  FrameStoreLock& operator=(const FrameStoreLock&) = delete;
};
