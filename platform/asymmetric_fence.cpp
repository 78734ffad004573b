// The process-wide fence of the POSIX stand-in's waits.
#include "platform/asymmetric_fence.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

namespace qavel::posix {

// The frame store's guard (protocol/process_barrier.cpp) registers the same command for itself;
// registering twice is harmless. The two stay apart: protocol/ knows nothing of the stand-in, the
// stand-in nothing of protocol/, and each falls back in its own way where the kernel lacks the
// command.
bool registerAsymmetricFence() {
  long commands = ::syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  if (::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) != 0) return false;
  // A seccomp filter may let the query and the registration through and refuse the barrier.
  return ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0) == 0;
}

const bool asymmetricFence = registerAsymmetricFence();

// Once registered and tried, the expedited command does not fail; the exchange is the whole fence
// only where setters use seq_cst exchanges themselves.
void heavyFence() {
  if (!asymmetricFence || ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0) != 0) {
    std::atomic<int> fence{0};
    fence.exchange(0, std::memory_order_seq_cst);
  }
}

}  // namespace qavel::posix
