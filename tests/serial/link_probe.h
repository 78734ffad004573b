// Test access to a SerialLink's fields and a recorder for its callbacks, which take no context.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "serial/serial_link.h"

// The run flag and the callbacks are loaded atomically; the other fields are read plainly, so
// nothing here orders those reads against the worker. deviceName hands back a pointer, not a copy
// of the text.
struct SerialLinkProbe {
  static std::int32_t running(const SerialLink& link) { return link.running.load(); }
  static HANDLE portHandle(const SerialLink& link) { return link.portHandle; }
  static HANDLE workerThread(const SerialLink& link) { return link.workerThread; }
  static HANDLE event(const SerialLink& link, int slot) { return link.events[slot]; }
  static const char* deviceName(const SerialLink& link) { return link.deviceName; }
  static std::int32_t baudRate(const SerialLink& link) { return link.baudRate; }
  static std::int32_t parity(const SerialLink& link) { return link.parity; }
  static SerialLink::ByteCallback onByte(const SerialLink& link) { return link.onByte.load(); }
  static SerialLink::EventCallback onOpened(const SerialLink& link) { return link.onOpened.load(); }
  static SerialLink::EventCallback onClosed(const SerialLink& link) { return link.onClosed.load(); }
  static SerialLink::EventCallback onSent(const SerialLink& link) { return link.onSent.load(); }
};

namespace serial_test {

// The values index counts_, so a new one needs another slot there. StopRequested is logged by a
// test, not by the link.
enum class Call { Opened, Byte, Sent, Closed, StopRequested };

struct Entry {
  Call call;
  std::uint8_t byte;
};

// Everything the link reports, in order. One recorder for the whole test program, since the
// callbacks are plain functions; reset() before each test.
class Recorder {
 public:
  static Recorder& get() {
    static Recorder recorder;
    return recorder;
  }

  // Call this with no worker held: it clears held_ without waking anyone. waiters_ is left alone
  // because waitFor brings it back down itself.
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
    for (std::size_t& n : counts_) n = 0;
    held_ = false;
    holding_ = false;
  }

  // Runs on the worker for the link's callbacks. The entry is logged and counted before a held
  // byte blocks, so a test can see that byte while the worker is stopped on it.
  void add(Call call, std::uint8_t byte = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    log_.push_back(Entry{call, byte});
    ++counts_[int(call)];
    // A byte wakes waiters here only if waitFor is waiting or at each 4096th byte, which keeps
    // long bursts cheap; the other calls always notify.
    if (call != Call::Byte || counts_[int(call)] % 4096 == 0 || waiters_ > 0) changed_.notify_all();
    if (call == Call::Byte && held_) {
      holding_ = true;
      changed_.notify_all();
      // The wait lets go of the mutex, so the test can still read the log and call release().
      changed_.wait(lock, [&] { return !held_; });
      holding_ = false;
    }
  }

  // While held, the worker stops inside its next onByte until release().
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  bool waitUntilHolding() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return holding_; });
  }

  // Waits until at least n entries of the call have been logged; false after the guard time.
  bool waitFor(Call call, std::size_t n = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Raised under the lock, so an entry added from now on sees the waiter and notifies; earlier
    // entries are already in the count.
    ++waiters_;
    bool done =
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return counts_[int(call)] >= n; });
    --waiters_;
    return done;
  }

  std::size_t count(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    return countLocked(call);
  }

  std::vector<Entry> log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }

  std::vector<std::uint8_t> bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint8_t> out;
    for (const Entry& e : log_) {
      if (e.call == Call::Byte) out.push_back(e.byte);
    }
    return out;
  }

  static void onOpened() { get().add(Call::Opened); }
  static void onClosed() { get().add(Call::Closed); }
  static void onSent() { get().add(Call::Sent); }
  static void onByte(std::uint8_t b) { get().add(Call::Byte, b); }

  // Installs all four callbacks.
  static void installAll(SerialLink& link) {
    // A setter fills only an empty slot, so callbacks installed earlier on the link stay.
    link.setOnOpened(&Recorder::onOpened);
    link.setOnClosed(&Recorder::onClosed);
    link.setOnSent(&Recorder::onSent);
    link.setOnByte(&Recorder::onByte);
  }

 private:
  std::size_t countLocked(Call call) const { return counts_[int(call)]; }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> log_;
  std::size_t counts_[5] = {};
  int waiters_ = 0;
  bool held_ = false;
  bool holding_ = false;
};

}  // namespace serial_test
