// Internal to platform/: the objects behind HANDLEs, the handle table and the waiting machinery.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/asymmetric_fence.h"
#include "platform/win32_posix.h"

namespace qavel::posix {

enum class ObjectKind : std::uint8_t { Event, Thread, Port };

// Base of everything a HANDLE can name. Starts with one reference, owned by its handle.
class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectKind kind() const { return kind_; }
  void retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // Drops a reference that cannot be the last one (the handle still holds one).
  void releaseUnlessLast() { refs_.fetch_sub(1, std::memory_order_acq_rel); }
  // Called once, by CloseHandle, after the handle has left the table.
  virtual void handleClosed() {}

  std::uint32_t handleValue = 0;  // set by the table

 private:
  const ObjectKind kind_;
  std::atomic<int> refs_{1};
};

// The handle table. A handle value: bits 0-1 zero (as on Windows), bits 2-17 the slot index,
// bits 18-31 the slot's generation, so that a handle of a closed object no longer matches its
// reused slot; only the low 32 bits count (as with Windows handles). Slot 0 is never used, so a
// null handle fails like any other stale one. The table is one static array, so that a lookup is
// a single load and needs no lock; 65535 handles are far more than the program uses (eight a
// link).
namespace handle_table {
constexpr unsigned kIndexBits = 16;
constexpr unsigned kGenerationBits = 14;
constexpr unsigned kSlotCount = 1u << kIndexBits;  // slot 0 included

// A slot names its object's handle value and kind in one word beside the object, both in one
// aligned 16-byte pair, so that a lookup is a mask, one compare and one load in one cache line,
// with no range check: any value masks to some slot, and only the exact handle matches its key.
// The worker's one-byte ReadFile and ResetEvent of a queued byte make three lookups: its loop
// takes 64 instructions a byte so, 92 with range checks and 24-byte slots.
struct alignas(16) Slot {
  std::atomic<std::uint64_t> key{0};  // handle value | kind << 32; 0 while free
  KernelObject* object = nullptr;     // valid while key is not 0
};

inline std::uint64_t keyOf(std::uint32_t handleValue, ObjectKind kind) {
  return std::uint64_t(handleValue) | (std::uint64_t(kind) + 1) << 32;
}

extern Slot slots[kSlotCount];

// The slot a handle value names. The index sits in bits 2-17, so that field, masked, is the index
// times 4 and, times 4 again, the byte offset of its 16-byte slot: one mask, one address (the
// compiler makes a shift, an extension and another shift of slots[index]).
inline Slot& slotOf(std::uint32_t handleValue) {
  static_assert(sizeof(Slot) == 16, "the index field times 4 is the slot's offset");
  constexpr std::uint32_t kIndexField = (kSlotCount - 1) << 2;
  return *reinterpret_cast<Slot*>(reinterpret_cast<char*>(slots) +
                                  std::size_t(handleValue & kIndexField) * 4);
}
}  // namespace handle_table

// Puts an object into the table and returns its handle; nullptr when the table is full.
HANDLE insertHandle(KernelObject* object);

// The object of the given kind that a handle names, or nullptr. Takes no lock and no reference.
// Any handle value gives a slot; a value that is not that slot's current handle (its low bits, its
// generation or its kind differ, or the slot is free) does not match the slot's key.
__attribute__((always_inline)) inline KernelObject* lookupHandle(HANDLE handle, ObjectKind kind) {
  const auto value = std::uint32_t(reinterpret_cast<std::uintptr_t>(handle));
  const handle_table::Slot& slot = handle_table::slotOf(value);
  if (slot.key.load(std::memory_order_acquire) != handle_table::keyOf(value, kind)) return nullptr;
  KernelObject* object = slot.object;
  if (object == nullptr) __builtin_unreachable();  // set before the key; spares callers a test
  return object;
}

// The object a handle names, of any kind, or nullptr.
KernelObject* lookupHandle(HANDLE handle);

template <class T>
__attribute__((always_inline)) inline T* lookupAs(HANDLE handle) {
  return static_cast<T*>(lookupHandle(handle, T::kKind));
}

// One thread inside a wait.
struct Waiter {
  std::condition_variable wake;
};

// An object that can be signalled and waited for: events and threads.
class Waitable : public KernelObject {
 public:
  Waitable(ObjectKind kind, bool manualReset, bool signalled)
      : KernelObject(kind), manualReset_(manualReset), signalled_(signalled) {}

  inline void set();
  void reset() { signalled_.store(false, std::memory_order_release); }
  bool isSignalled() const { return signalled_.load(std::memory_order_acquire); }
  // Takes the signal for a wait that returns this object: clears it when auto-reset.
  bool tryAcquire();

 private:
  friend DWORD waitForAny(Waitable* const* objects, DWORD count, DWORD milliseconds);
  void wakeWaiters();
  const bool manualReset_;
  std::atomic<bool> signalled_;
  std::atomic<int> waiterCount_{0};
  std::vector<Waiter*> waiters_;  // guarded by the wait lock
};

inline void Waitable::set() {
  if (asymmetricFence) {
    signalled_.store(true, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the compiler keeps store, then load
    if (waiterCount_.load(std::memory_order_relaxed) == 0) return;
  } else {
    if (signalled_.exchange(true, std::memory_order_seq_cst)) return;
    if (waiterCount_.load(std::memory_order_seq_cst) == 0) return;
  }
  wakeWaiters();
}

class Event final : public Waitable {
 public:
  static constexpr ObjectKind kKind = ObjectKind::Event;
  Event(bool manualReset, bool signalled) : Waitable(kKind, manualReset, signalled) {}
};

// Waits for any one of count objects; returns WAIT_OBJECT_0 + the lowest signalled index or
// WAIT_TIMEOUT. The caller holds a reference on each object.
DWORD waitForAny(Waitable* const* objects, DWORD count, DWORD milliseconds);

// Sets the calling thread's last error and returns the given result, for one-line failures.
template <class R>
R fail(DWORD error, R result) {
  SetLastError(error);
  return result;
}

}  // namespace qavel::posix
