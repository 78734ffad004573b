#include "image/frame_store.h"

#include <atomic>
#include <cstring>
#include <thread>

FrameStore frameStore = {{}, kScreenWidth, kScreenHeight};

namespace {

// A spinlock rather than a mutex: the decoder takes it for every received byte, and the only
// other holder, the snapshot, keeps it for one copy of at most 76800 bytes. Waiting is therefore
// short, and yielding keeps a waiter from eating the holder's core.
std::atomic<bool> storeLocked{false};

}  // namespace

void lockFrameStore() {
  while (storeLocked.exchange(true, std::memory_order_acquire)) {
    while (storeLocked.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
}

void unlockFrameStore() { storeLocked.store(false, std::memory_order_release); }

void clearFrameStore() {
  lockFrameStore();
  std::memset(frameStore.indices, 0, sizeof frameStore.indices);
  unlockFrameStore();
}

void copyFrameStore(FrameStore& copy) {
  lockFrameStore();
  copy.width = frameStore.width;
  copy.height = frameStore.height;
  std::memcpy(copy.indices, frameStore.indices, std::uint32_t{copy.width} * copy.height);
  unlockFrameStore();
}
