// Internal to platform/: the objects behind HANDLEs, the handle table and the waiting machinery.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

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
  // Called once, by CloseHandle, after the handle has left the table.
  virtual void handleClosed() {}

  std::uintptr_t handleValue = 0;  // set by the table, read by lookups

 private:
  const ObjectKind kind_;
  std::atomic<int> refs_{1};
};

// Puts an object into the table and returns its handle; nullptr when the table is full.
HANDLE insertHandle(KernelObject* object);
// The object a handle names, or nullptr. Takes no lock and no reference.
KernelObject* lookupHandle(HANDLE handle);
// Takes the handle out of the table; returns its object (with the handle's reference) or nullptr.
KernelObject* removeHandle(HANDLE handle);

template <class T>
T* lookupAs(HANDLE handle) {
  KernelObject* object = lookupHandle(handle);
  return object != nullptr && object->kind() == T::kKind ? static_cast<T*>(object) : nullptr;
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

  void set();
  void reset() { signalled_.store(false, std::memory_order_release); }
  bool isSignalled() const { return signalled_.load(std::memory_order_acquire); }
  // Takes the signal for a wait that returns this object: clears it when auto-reset.
  bool tryAcquire();

 private:
  friend DWORD waitForAny(Waitable* const* objects, DWORD count, DWORD milliseconds);
  const bool manualReset_;
  std::atomic<bool> signalled_;
  std::atomic<int> waiterCount_{0};
  std::vector<Waiter*> waiters_;  // guarded by the wait lock
};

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
