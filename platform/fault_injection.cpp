// The test seam of the POSIX stand-in: chosen calls fail on request.
#include "platform/fault_injection.h"

#include <atomic>
#include <mutex>

namespace qavel::posix {
namespace {

struct FaultState {
  std::mutex mutex;
  unsigned count[int(FaultPoint::Count)] = {};
  unsigned skip[int(FaultPoint::Count)] = {};
};
// Lets takeFault return without the lock while nothing is armed. It stays true after the counts
// have run out, until clearFaults.
std::atomic<bool> faultsArmed{false};

// Never destroyed, so a thread still running while the process exits can call takeFault.
FaultState& faults() {
  static FaultState* state = new FaultState;
  return *state;
}

}  // namespace

void injectFaults(FaultPoint point, unsigned count, unsigned skip) {
  FaultState& state = faults();
  std::lock_guard<std::mutex> lock(state.mutex);
  // A second request for the same point replaces what is left of the first; it does not add to it.
  state.count[int(point)] = count;
  state.skip[int(point)] = skip;
  faultsArmed.store(true, std::memory_order_release);
}

void clearFaults() {
  FaultState& state = faults();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (int i = 0; i < int(FaultPoint::Count); ++i) state.count[i] = state.skip[i] = 0;
  faultsArmed.store(false, std::memory_order_release);
}

// After injectFaults(point, 2, 1) the first call gives false, the next two give true and the
// fourth gives false again.
bool takeFault(FaultPoint point) {
  if (!faultsArmed.load(std::memory_order_acquire)) return false;
  FaultState& state = faults();
  std::lock_guard<std::mutex> lock(state.mutex);
  unsigned& count = state.count[int(point)];
  if (count == 0) return false;
  unsigned& skip = state.skip[int(point)];
  if (skip > 0) {
    --skip;
    return false;
  }
  --count;
  return true;
}

}  // namespace qavel::posix
