#include "protocol/process_barrier.h"

#ifdef _WIN32
#include <windows.h>

bool registerProcessWideBarrier() { return true; }

// Sends an interrupt to every processor running a thread of this process, which empties its
// write buffer (Windows Vista and later, Wine too).
void processWideBarrier() { FlushProcessWriteBuffers(); }

#elif defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

// The serial stand-in (platform/asymmetric_fence.cpp) registers the same command for its own
// guard; registering twice is harmless, and protocol/ stays free of the stand-in.
bool registerProcessWideBarrier() {
  const long commands = ::syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  if (::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) != 0) return false;
  // A seccomp filter may let the query and the registration through and refuse the barrier.
  return ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0) == 0;
}

// Once registered and tried, the command does not fail (it interrupts the processors that run one
// of our threads; a thread not running passes a barrier when it is scheduled again).
void processWideBarrier() { ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0); }

#else

bool registerProcessWideBarrier() { return false; }
void processWideBarrier() {}

#endif
