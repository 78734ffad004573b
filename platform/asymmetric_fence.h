// Internal to platform/: who pays for the ordering between a setter of an event and a waiter.
//
// A setter stores the signal, then loads the waiter count; a waiter raises the count, then loads
// the signals. Each store must be ordered before the load that follows it. Where the kernel
// offers membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED), the waiter, which is about to sleep
// anyway, pays with one heavyFence() call, and a setter (on the path of every byte: ReadFile
// that completes at once sets its event) gets by with a plain store and a compiler fence;
// elsewhere both sides use seq_cst instructions. The link keeps 0.65 of a plain reader's rate so,
// 0.57 with a locked exchange in every SetEvent.
#pragma once

namespace qavel::posix {

// Registers this process for membarrier and tells whether waiters may pay: the command is there,
// registered, and works. Run once at start for asymmetricFence.
bool registerAsymmetricFence();

// True when waiters pay (membarrier is registered for this process).
extern const bool asymmetricFence;

// Makes every store that a running thread of this process has made visible to this thread's
// later loads, and this thread's earlier stores to theirs.
void heavyFence();

}  // namespace qavel::posix
