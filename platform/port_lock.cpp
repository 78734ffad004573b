// UUCP lock files of the POSIX stand-in's serial ports.
#include "platform/port_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qavel::posix {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The process id in a lock file's content, or 0 when it holds none. The agreed content is ten
// digits and a newline, but programs write the id with less padding, or with their name and
// user after it ("      4242 minicom alice"): blanks, digits, then the end or a blank.
pid_t pidInContent(const char* text, ssize_t length) {
  long pid = 0;
  ssize_t i = 0;
  while (i < length && isBlank(text[i])) ++i;
  const ssize_t digits = i;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    pid = pid * 10 + (text[i] - '0');
    if (pid > 0x7fffffffL) return 0;
  }
  if (i == digits || (i < length && !isBlank(text[i]))) return 0;
  return pid_t(pid);
}

// The process id a lock file holds, or 0 (no file, unreadable, not a process id).
pid_t pidInFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64];
  const ssize_t length = ::read(fd, text, sizeof text);
  ::close(fd);
  return length > 0 ? pidInContent(text, length) : 0;
}

bool isLive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Creates the lock file holding our id; errno tells why not.
bool createLock(const std::string& path, PortLock* lock) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10ld\n", long(::getpid()));
  struct stat info {};
  const bool written = ::fchmod(fd, 0644) == 0 &&
                       ::write(fd, text, std::size_t(length)) == length && ::fstat(fd, &info) == 0;
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    errno = EIO;
    return false;
  }
  lock->path = path;
  lock->device = info.st_dev;
  lock->inode = info.st_ino;
  return true;
}

}  // namespace

std::string portLockFolder() {
  struct stat info {};
  if (::stat("/run/lock", &info) == 0 && S_ISDIR(info.st_mode)) return "/run/lock";
  return "/var/lock";
}

std::string portLockName(const std::string& devicePath) {
  std::string name = devicePath;
  if (name.compare(0, 5, "/dev/") == 0) {
    name.erase(0, 5);
  } else if (!name.empty() && name[0] == '/') {
    name.erase(0, 1);
  }
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return "LCK.." + name;
}

LockOutcome takePortLock(const std::string& folder, const std::string& devicePath, PortLock* lock,
                         pid_t* owner) {
  const std::string path = folder + "/" + portLockName(devicePath);
  // A few turns, for another program that replaces the same stale lock at the same moment.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (createLock(path, lock)) return LockOutcome::Taken;
    if (errno != EEXIST) return LockOutcome::NotAvailable;
    const pid_t pid = pidInFile(path);
    if (isLive(pid)) {
      *owner = pid;
      return LockOutcome::Busy;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return LockOutcome::NotAvailable;
  }
  return LockOutcome::NotAvailable;
}

void releasePortLock(PortLock* lock) {
  if (lock->path.empty()) return;
  struct stat info {};
  if (::lstat(lock->path.c_str(), &info) == 0 && info.st_dev == lock->device &&
      info.st_ino == lock->inode && pidInFile(lock->path) == ::getpid()) {
    ::unlink(lock->path.c_str());
  }
  lock->path.clear();
}

pid_t portLockOwner(const std::string& folder, const std::string& devicePath) {
  const pid_t pid = pidInFile(folder + "/" + portLockName(devicePath));
  return isLive(pid) ? pid : 0;
}

}  // namespace qavel::posix
