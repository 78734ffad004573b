// Internal to platform/: which process holds a device, as far as /proc lets this process see:
// its flock (/proc/locks, readable by all) and its open descriptors (/proc/PID/fd, readable for
// one's own processes, for root all).
#pragma once

#include <sys/types.h>

#include <string>

namespace qavel::posix {

// The process that holds an flock on the device at devicePath (links resolved), or 0.
pid_t flockHolder(const std::string& devicePath);

// A process other than this one that has devicePath (links resolved) open, or 0.
pid_t openHolder(const std::string& devicePath);

}  // namespace qavel::posix
