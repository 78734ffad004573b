// Internal to platform/: a serial port's input queue, the driver's queue in Win32 terms: the bytes
// the port's I/O thread has read from the tty and no ReadFile has taken yet.
//
// A ring guarded by the port's lock, plus a claim: a stretch of up to kClaimSize bytes that the
// reading thread moves out of the ring in one step under the lock and then takes byte by byte
// without it. The claim belongs to the reader alone, so a one-byte ReadFile of a queued byte
// touches nothing another thread writes, and the ordering needs no argument beyond the lock.
// The claim keeps the lock off the path of every byte: with 16 KiB claims the link keeps 0.65 of
// a plain reader's rate, 0.18 with the lock taken for every byte.
// No prefetch: the reader has just copied the claim itself, so it is in that core's cache.
//
// Positions count bytes since the port was opened; the ring index is the position modulo kSize.
// Methods named ...Locked need the port's lock; the others say who may call them.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

namespace qavel::posix {

class InputQueue {
 public:
  static constexpr std::size_t kSize = std::size_t(1) << 16;
  static constexpr std::size_t kClaimSize = 16384;

  // --- the I/O thread ---------------------------------------------------------------------

  // The free room of the ring, where the I/O thread may read the tty into.
  std::size_t roomLocked() const { return kSize - std::size_t(head_ - tail_); }

  // The part of the free room that begins at offset bytes past the end of the queued bytes and
  // runs on without wrapping, at most length bytes. Needs no lock: only the I/O thread moves the
  // end, and the room it saw under the lock only grows meanwhile.
  std::uint8_t* freeSpan(std::size_t offset, std::size_t room, std::size_t* length) {
    const std::size_t index = std::size_t((head_ + offset) % kSize);
    *length = std::min(room - offset, kSize - index);
    return &ring_[index];
  }

  // count bytes written into the free room (from its start) have arrived.
  void appendLocked(std::size_t count) { head_ += count; }

  // --- any thread, for the pending reads of the I/O thread and for ClearCommError ----------

  // Bytes that no read has taken yet: those in the ring and those left in the claim.
  std::size_t queuedLocked() const {
    return std::size_t(head_ - tail_) + claimLeft_.load(std::memory_order_relaxed);
  }

  // Moves up to count bytes from the ring to out; the count moved. Only while the claim is empty
  // (the ring's bytes come after the claim's), as it is while a read is pending.
  std::size_t takeLocked(std::uint8_t* out, std::size_t count) {
    count = std::min(count, std::size_t(head_ - tail_));
    const std::size_t index = std::size_t(tail_ % kSize);
    const std::size_t first = std::min(count, kSize - index);
    std::memcpy(out, &ring_[index], first);
    std::memcpy(out + first, &ring_[0], count - first);
    tail_ += count;
    return count;
  }

  // --- the reading thread (one at a time) -------------------------------------------------

  // Takes size bytes from the claim into out, without the lock; false, taking nothing, when the
  // claim holds fewer.
  bool takeClaimed(std::uint8_t* out, std::size_t size) {
    const std::size_t left = claimLeft_.load(std::memory_order_relaxed);
    if (left < size) return false;
    const std::uint8_t* from = &claim_[claimEnd_ - left];
    if (size == 1) {
      *out = *from;
    } else {
      std::memcpy(out, from, size);
    }
    claimLeft_.store(left - size, std::memory_order_relaxed);
    return true;
  }

  // Takes whatever the claim holds, up to size bytes; the count taken.
  std::size_t takeClaimedUpTo(std::uint8_t* out, std::size_t size) {
    const std::size_t n = std::min(size, claimLeft_.load(std::memory_order_relaxed));
    return takeClaimed(out, n) ? n : 0;
  }

  // Moves the next bytes of the ring into the claim, which must be empty; false when the ring
  // is empty too.
  bool claimLocked() {
    const std::size_t n = takeLocked(claim_.get(), kClaimSize);
    claimEnd_ = n;
    claimLeft_.store(n, std::memory_order_relaxed);
    return n != 0;
  }

 private:
  std::unique_ptr<std::uint8_t[]> ring_{new std::uint8_t[kSize]};
  std::uint64_t head_ = 0;  // end of the queued bytes; moved by the I/O thread, under the lock
  std::uint64_t tail_ = 0;  // start of the queued bytes; moved under the lock

  std::unique_ptr<std::uint8_t[]> claim_{new std::uint8_t[kClaimSize]};
  std::size_t claimEnd_ = 0;  // the reader's: bytes the claim held when it was made
  // Bytes left in the claim: written by the reader only, read under the lock for the count.
  std::atomic<std::size_t> claimLeft_{0};
};

}  // namespace qavel::posix
