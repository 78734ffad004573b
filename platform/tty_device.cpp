// Taking and giving back the tty of a serial port of the POSIX stand-in.
#include "platform/tty_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/device_kind.h"

namespace qavel::posix {
namespace {

// Puts back the settings and the exclusivity the tty had; false when fd can no longer do it.
bool restore(int fd, const TtyDevice& tty) {
  if (tty.foundSettings && ::tcsetattr(fd, TCSANOW, &tty.found) != 0) return false;
  return tty.foundExclusive || ::ioctl(fd, TIOCNXCL) == 0;
}

DWORD fail(TtyDevice* tty, DWORD error) {
  releasePortLock(&tty->lock);
  if (tty->fd >= 0) ::close(tty->fd);
  tty->fd = -1;
  return error;
}

}  // namespace

DWORD errorForOpen(int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
    case EISDIR:        // a folder is no tty, as a plain file is not
    case ELOOP:         // a name that leads nowhere
    case ENAMETOOLONG:  // nor does one the system cannot take
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case EPERM:  // not the file's permissions: a rule of the system's (a security module)
      return ERROR_PRIVILEGE_NOT_HELD;
    case EBUSY:
    case EWOULDBLOCK:
      return ERROR_SHARING_VIOLATION;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EIO:  // a built-in ttyS port without a UART
      return ERROR_GEN_FAILURE;
    default:
      return ERROR_OPEN_FAILED;
  }
}

DWORD openTty(const std::string& path, const std::string& lockFolder, TtyDevice* tty) {
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) return errorForOpen(errno);
  tty->path = real;
  // What is no serial device is not opened at all: an open of the user's own terminal, a console
  // or a device of another kind could change it or set it going.
  const DeviceKind kind = deviceKind(tty->path);
  if (kind != DeviceKind::MaybeSerial && kind != DeviceKind::Missing) return ERROR_FILE_NOT_FOUND;
  pid_t owner = 0;
  if (takePortLock(lockFolder, tty->path, &tty->lock, &owner) == LockOutcome::Busy) {
    return ERROR_SHARING_VIOLATION;
  }
  tty->fd = ::open(tty->path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (tty->fd < 0) return fail(tty, errorForOpen(errno));
  // Only serial devices; and a port is never shared, not even with another process of root's.
  if (!::isatty(tty->fd)) return fail(tty, ERROR_FILE_NOT_FOUND);
  if (::flock(tty->fd, LOCK_EX | LOCK_NB) != 0) return fail(tty, errorForOpen(errno));
  int exclusive = 0;
  tty->foundExclusive = ::ioctl(tty->fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
  if (::ioctl(tty->fd, TIOCEXCL) != 0) return fail(tty, errorForOpen(errno));
  tty->foundSettings = ::tcgetattr(tty->fd, &tty->found) == 0;
  ::tcflush(tty->fd, TCIOFLUSH);
  return ERROR_SUCCESS;
}

void giveBackTty(TtyDevice* tty) {
  int again = -1;
  if (tty->fd >= 0 && !restore(tty->fd, *tty) && errno == EIO) {
    // Hung up: this descriptor is dead, but the tty may live on (a line that dropped, not an
    // adapter that went). Only a process that may pass TIOCEXCL (root) gets in again.
    again = ::open(tty->path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (again >= 0) restore(again, *tty);
  }
  // The lock goes before the descriptors: once the last one is closed, a pseudo-terminal's
  // number is free, and the next pty under that name must not find our lock.
  releasePortLock(&tty->lock);
  if (again >= 0) ::close(again);
  if (tty->fd >= 0) ::close(tty->fd);
  tty->fd = -1;
}

}  // namespace qavel::posix
