/*
 * Clears or copies the shared image while a FrameStoreLock keeps decoder steps out.
 */
#include "protocol/frame_store.h"

#include <cstring>

FrameStore frameStore = {{}, kScreenWidth, kScreenHeight};

void clearFrameStore() {
  FrameStoreLock hold;
  std::memset(frameStore.indices, 0, sizeof frameStore.indices);
}

void copyFrameStore(FrameStore& copy) {
  FrameStoreLock hold;
  copy.width = frameStore.width;
  copy.height = frameStore.height;
  // Rows are packed, so 100 x 50 copies 5000 bytes.
  std::memcpy(copy.indices, frameStore.indices, std::uint32_t{copy.width} * copy.height);
}
