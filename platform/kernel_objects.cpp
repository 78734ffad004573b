// Handle table, events, waits, threads and the last error of the POSIX stand-in.
#include "platform/kernel_objects.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>

#include "platform/asymmetric_fence.h"
#include "platform/fault_injection.h"

namespace qavel::posix {

handle_table::Slot handle_table::slots[handle_table::kSlotCount];

namespace {

using handle_table::kGenerationBits;
using handle_table::kIndexBits;
using handle_table::kSlotCount;
using handle_table::Slot;
using handle_table::slotOf;
using handle_table::slots;

// The mutex guards adding and removing handles. removeHandle calls lookupHandle with it held, and
// std::mutex is not recursive, so a lookup must never take it.
struct TableState {
  std::mutex mutex;
  std::deque<unsigned> freeSlots;  // reused oldest first, which keeps stale handles stale longer
  unsigned used = 1;               // slot 0 is never used
  std::uint16_t generations[kSlotCount] = {};  // of each slot's handle, counted modulo 2^14
};

TableState& table() {
  static TableState* state = new TableState;  // never destroyed: handles may outlive statics
  return *state;
}

// Puts the generation above the index and leaves the two lowest bits zero: slot 1 at generation 0
// gives 4, slot 3 gives 12. Slot 0 at generation 0 would give 0, the null handle, which is why
// slot 0 stays unused.
std::uint32_t encode(unsigned index, unsigned generation) {
  return (std::uint32_t(generation & ((1u << kGenerationBits) - 1)) << (kIndexBits + 2)) |
         (std::uint32_t(index) << 2);
}

// One lock for the waiter lists of all objects, so that a wait on several objects can register
// with each of them and go to sleep without having to order many locks.
std::mutex& waitLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

// The handle takes over the caller's reference to the object. When every slot is in use the result
// is null, and the caller still owns that reference and must release it.
HANDLE insertHandle(KernelObject* object) {
  TableState& state = table();
  std::lock_guard<std::mutex> lock(state.mutex);
  unsigned index;
  if (!state.freeSlots.empty()) {
    index = state.freeSlots.front();
    state.freeSlots.pop_front();
  } else if (state.used < kSlotCount) {
    index = state.used++;
  } else {
    return nullptr;
  }
  Slot& slot = slots[index];
  object->handleValue = encode(index, state.generations[index]);
  slot.object = object;
  // The key goes in last, with release order: a thread that finds it with an acquire load also
  // sees the object stored before it.
  slot.key.store(handle_table::keyOf(object->handleValue, object->kind()),
                 std::memory_order_release);
  return reinterpret_cast<HANDLE>(std::uintptr_t(object->handleValue));
}

// The key is made from the handle and the kind together, so a handle of unknown kind is tried
// against each kind in turn.
KernelObject* lookupHandle(HANDLE handle) {
  for (ObjectKind kind : {ObjectKind::Event, ObjectKind::Thread, ObjectKind::Port}) {
    if (KernelObject* object = lookupHandle(handle, kind)) return object;
  }
  return nullptr;
}

// Looking up and clearing under one lock means that of two threads closing the same handle only
// one gets the object. The handle's reference passes to the caller, who has to release it.
KernelObject* removeHandle(HANDLE handle) {
  TableState& state = table();
  std::lock_guard<std::mutex> lock(state.mutex);
  KernelObject* object = lookupHandle(handle);
  if (object == nullptr) return nullptr;
  const unsigned index = unsigned(&slotOf(object->handleValue) - slots);
  slots[index].key.store(0, std::memory_order_release);
  // The next handle from this slot differs from the one just removed, so the old value no longer
  // matches the slot's key.
  ++state.generations[index];
  state.freeSlots.push_back(index);
  return object;
}

// Signalling and waiting. A setter stores the signal and then looks at the waiter count; a
// waiter raises the count and then scans the signals, under the wait lock. Either the setter sees
// the waiter and wakes it under that lock, or the waiter's scan sees the signal. That needs the
// two store-then-load pairs ordered: see platform/asymmetric_fence.h for who pays for it.
void Waitable::wakeWaiters() {
  std::lock_guard<std::mutex> lock(waitLock());
  // Every waiter is woken, even for an auto-reset object; those that lose the race for the signal
  // scan again and sleep on. The Waiter lives on the stack of waitForAny, which unlinks it under
  // this same lock, so it cannot vanish during the loop.
  for (Waiter* waiter : waiters_) waiter->wake.notify_one();
}

bool Waitable::tryAcquire() {
  if (!signalled_.load(std::memory_order_seq_cst)) return false;
  if (manualReset_) return true;
  bool expected = true;
  // Several threads may have seen the signal of an auto-reset object; the exchange lets just one
  // of them consume it.
  return signalled_.compare_exchange_strong(expected, false, std::memory_order_seq_cst);
}

DWORD waitForAny(Waitable* const* objects, DWORD count, DWORD milliseconds) {
  // A signal that is already there is taken without the wait lock. When several objects are
  // signalled the lowest index wins, and the others keep their signals.
  for (DWORD i = 0; i < count; ++i) {
    if (objects[i]->tryAcquire()) return WAIT_OBJECT_0 + i;
  }
  if (milliseconds == 0) return WAIT_TIMEOUT;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  Waiter self;
  std::unique_lock<std::mutex> lock(waitLock());
  for (DWORD i = 0; i < count; ++i) {
    objects[i]->waiters_.push_back(&self);
    objects[i]->waiterCount_.fetch_add(1, std::memory_order_seq_cst);
  }
  heavyFence();
  DWORD result = WAIT_TIMEOUT;
  // The lock is held from the scan until the wait gives it up, so wakeWaiters cannot slip in
  // between unnoticed. After a timeout the loop scans once more, so a signal that came just at the
  // deadline still counts.
  for (bool timedOut = false;;) {
    for (DWORD i = 0; i < count && result == WAIT_TIMEOUT; ++i) {
      if (objects[i]->tryAcquire()) result = WAIT_OBJECT_0 + i;
    }
    if (result != WAIT_TIMEOUT || timedOut) break;
    if (milliseconds == INFINITE) {
      self.wake.wait(lock);
    } else {
      timedOut = self.wake.wait_until(lock, deadline) == std::cv_status::timeout;
    }
  }
  for (DWORD i = 0; i < count; ++i) {
    auto& list = objects[i]->waiters_;
    // An object listed twice was pushed twice, and each pass erases one entry, so list and count
    // stay in step.
    list.erase(std::find(list.begin(), list.end(), &self));
    objects[i]->waiterCount_.fetch_sub(1, std::memory_order_seq_cst);
  }
  return result;
}

namespace {

Waitable* lookupWaitable(HANDLE handle) {
  KernelObject* object = lookupHandle(handle);
  if (object == nullptr) return nullptr;
  // The cast below is valid only for these two kinds; a port's handle gives null.
  if (object->kind() != ObjectKind::Event && object->kind() != ObjectKind::Thread) return nullptr;
  return static_cast<Waitable*>(object);
}

class Thread final : public Waitable {
 public:
  static constexpr ObjectKind kKind = ObjectKind::Thread;
  // Manual reset and not signalled at first: once the thread has returned, every wait on it
  // succeeds, however many there are.
  Thread(unsigned(__stdcall* start)(void*), void* argument)
      : Waitable(kKind, true, false), start_(start), argument_(argument) {}

  static void* main(void* self) {
    auto* thread = static_cast<Thread*>(self);
    thread->start_(thread->argument_);
    // The signal must come before the release, which may destroy the object if the handle is
    // already closed.
    thread->set();
    thread->release();
    return nullptr;
  }

  // A thread that has returned is joined (it is at most finishing its exit); one still running
  // is detached and cleans up after itself.
  void handleClosed() override {
    if (isSignalled()) {
      pthread_join(id, nullptr);
    } else {
      pthread_detach(id);
    }
  }

  pthread_t id{};

 private:
  unsigned(__stdcall* const start_)(void*);
  void* const argument_;
};

}  // namespace

}  // namespace qavel::posix

using namespace qavel::posix;

DWORD WINAPI GetLastError() { return lastError; }

void WINAPI SetLastError(DWORD error) { lastError = error; }

BOOL WINAPI CloseHandle(HANDLE object) {
  KernelObject* removed = removeHandle(object);
  if (removed == nullptr) return fail(ERROR_INVALID_HANDLE, FALSE);
  // This must precede the release, which may destroy the object. A wait in progress holds its own
  // reference and keeps the object alive beyond both.
  removed->handleClosed();
  removed->release();
  return TRUE;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState,
                           LPCSTR name) {
  if (name != nullptr && name[0] != '\0') return fail(ERROR_NOT_SUPPORTED, HANDLE(nullptr));
  // Tested after the name, so a call refused for its name does not use up an injected fault.
  if (takeFault(FaultPoint::CreateEvent)) return fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
  auto* event = new Event(manualReset != FALSE, initialState != FALSE);
  HANDLE handle = insertHandle(event);
  if (handle == nullptr) {
    event->release();
    return fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE(nullptr));
  }
  return handle;
}

BOOL WINAPI SetEvent(HANDLE handle) {
  Event* event = lookupAs<Event>(handle);
  if (event == nullptr) return fail(ERROR_INVALID_HANDLE, FALSE);
  event->set();
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE handle) {
  Event* event = lookupAs<Event>(handle);
  if (event == nullptr) return fail(ERROR_INVALID_HANDLE, FALSE);
  event->reset();
  return TRUE;
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                    DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    return fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  }
  if (waitAll != FALSE) return fail(ERROR_NOT_SUPPORTED, WAIT_FAILED);
  // Each object is taken with a reference under the table's lock, so that one closed by
  // another thread meanwhile stays alive until this wait has finished with it.
  Waitable* objects[MAXIMUM_WAIT_OBJECTS];
  {
    std::lock_guard<std::mutex> lock(table().mutex);
    for (DWORD i = 0; i < count; ++i) {
      objects[i] = lookupWaitable(handles[i]);
      if (objects[i] == nullptr) {
        // The table's lock is still held, so each of these objects still has its handle's
        // reference and none of these releases can be the last.
        for (DWORD j = 0; j < i; ++j) objects[j]->releaseUnlessLast();
        return fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
      }
      objects[i]->retain();
    }
  }
  DWORD result = waitForAny(objects, count, milliseconds);
  for (DWORD i = 0; i < count; ++i) objects[i]->release();
  return result;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

std::uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned(__stdcall* startAddress)(void*),
                              void* argument, unsigned initFlag, unsigned* threadId) {
  if (startAddress == nullptr || initFlag != 0) {  // no suspended start here
    errno = EINVAL;
    return 0;
  }
  if (takeFault(FaultPoint::BeginThread)) {
    errno = EAGAIN;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto* thread = new Thread(startAddress, argument);
  // The handle is made before the thread, so a full table is reported before any of the thread's
  // code has run.
  HANDLE handle = insertHandle(thread);
  if (handle == nullptr) {
    thread->release();
    errno = EAGAIN;
    return 0;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (stackSize != 0) {
    // pthread_attr_setstacksize refuses sizes below PTHREAD_STACK_MIN, so smaller requests are
    // raised to it; 0 keeps the default size.
    pthread_attr_setstacksize(&attributes, std::max<std::size_t>(stackSize, PTHREAD_STACK_MIN));
  }
  thread->retain();  // the thread's own reference, dropped when it returns
  int error = pthread_create(&thread->id, &attributes, &Thread::main, thread);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    // Two references have to go: first the one taken for the thread that never started, then the
    // handle's, which removeHandle hands back without dropping. handleClosed is not called, as
    // there is no thread to join or detach.
    thread->release();
    removeHandle(handle);
    thread->release();
    errno = error;
    return 0;
  }
  if (threadId != nullptr) {
    // The ids are a plain count from 1, not the system's thread ids.
    static std::atomic<unsigned> nextId{1};
    *threadId = nextId.fetch_add(1, std::memory_order_relaxed);
  }
  return reinterpret_cast<std::uintptr_t>(handle);
}
