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

FrameStoreLock::FrameStoreLock() {
  while (storeLocked.exchange(true, std::memory_order_acquire)) {
    while (storeLocked.load(std::memory_order_relaxed)) std::this_thread::yield();
  }
}

FrameStoreLock::~FrameStoreLock() { storeLocked.store(false, std::memory_order_release); }

void clearFrameStore() {
  FrameStoreLock hold;
  std::memset(frameStore.indices, 0, sizeof frameStore.indices);
}

void copyFrameStore(FrameStore& copy) {
  FrameStoreLock hold;
  copy.width = frameStore.width;
  copy.height = frameStore.height;
  std::memcpy(copy.indices, frameStore.indices, std::uint32_t{copy.width} * copy.height);
}
