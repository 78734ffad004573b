// What the stand-in tells of a port without opening it: its lock, who holds it, and whether it
// would open.
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/device_kind.h"
#include "platform/port_holders.h"
#include "platform/port_lock.h"
#include "platform/port_names.h"
#include "platform/tty_device.h"
#include "platform/win32_posix.h"

namespace {

// The real device a port name stands for, links resolved; "" when it stands for nothing, or the
// path leads nowhere (*error then has the open's error).
std::string realDevice(LPCSTR fileName, DWORD* error) {
  const std::string path = qavel::posix::resolvePortName(fileName);
  char real[PATH_MAX];
  if (path.empty() || ::realpath(path.c_str(), real) == nullptr) {
    *error = path.empty() ? DWORD(ERROR_FILE_NOT_FOUND) : qavel::posix::errorForOpen(errno);
    return "";
  }
  *error = ERROR_SUCCESS;
  return real;
}

}  // namespace

qavel::posix::PortFacts qavel::posix::portFacts(LPCSTR fileName) {
  PortFacts facts;
  facts.privileged = ::geteuid() == 0;
  DWORD error = 0;
  const std::string device = realDevice(fileName, &error);
  if (device.empty()) return facts;
  const LockState lock = inspectPortLock(portLockFolder(), device);
  facts.lockPath = lock.path;
  facts.lockUnreadable = lock.kind == LockState::Kind::Unreadable;
  if (lock.kind == LockState::Kind::NotAFile) facts.lockNotAFile = lock.what;
  return facts;
}

DWORD qavel::posix::portHolder(LPCSTR fileName) {
  DWORD error = 0;
  const std::string device = realDevice(fileName, &error);
  if (device.empty()) return 0;
  pid_t holder = portLockOwner(portLockFolder(), device);
  if (holder == 0) holder = flockHolder(device);
  if (holder == 0) holder = openHolder(device);
  return DWORD(holder);
}

DWORD qavel::posix::portOpenForecast(LPCSTR fileName) {
  DWORD error = 0;
  const std::string device = realDevice(fileName, &error);
  if (device.empty()) return error;
  const DeviceKind kind = deviceKind(device);
  if (kind != DeviceKind::MaybeSerial) return ERROR_FILE_NOT_FOUND;
  const LockState lock = inspectPortLock(portLockFolder(), device);
  if (lock.kind == LockState::Kind::Live || lock.kind == LockState::Kind::Unreadable) {
    return ERROR_SHARING_VIOLATION;
  }
  // The effective ids, as the open would use them (access(2) takes the real ones).
  if (::faccessat(AT_FDCWD, device.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    return errorForOpen(errno);
  }
  if (flockHolder(device) != 0) return ERROR_SHARING_VIOLATION;
  if (hasNoUart(device)) return ERROR_GEN_FAILURE;
  return ERROR_SUCCESS;
}
