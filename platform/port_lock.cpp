// UUCP lock files of the POSIX stand-in's serial ports.
#include "platform/port_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

namespace qavel::posix {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The process id in a lock file's content, or 0 when it holds none. The id may be followed by
// more, after a blank: one terminal program writes its name and its user after it.
pid_t pidInContent(const char* text, ssize_t length) {
  long pid = 0;
  ssize_t i = 0;
  while (i < length && text[i] == ' ') ++i;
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
  char text[32];
  const ssize_t length = ::read(fd, text, sizeof text);
  ::close(fd);
  return length > 0 ? pidInContent(text, length) : 0;
}

// The lock files this process holds. A lock naming our own id is ours only if it is one of
// these; otherwise an earlier process with the same id left it (a container started again, in
// which the viewer is process 1 each time). Taking and releasing hold the mutex throughout, so
// that two threads opening one port cannot take each other's fresh lock for a stale one.
struct HeldLocks {
  std::mutex mutex;
  std::set<std::string> paths;
};

// Never destroyed: the viewer gives its port back from an exit handler, which runs after the
// destructor of a static made during the run.
HeldLocks& heldLocks() {
  static HeldLocks* const held = new HeldLocks;
  return *held;
}

// The live process that holds the lock at path, or 0. Called with heldLocks().mutex held.
pid_t holderOf(const std::string& path) {
  const pid_t pid = pidInFile(path);
  if (pid <= 0) return 0;
  if (pid == ::getpid()) return heldLocks().paths.count(path) != 0 ? pid : 0;
  return ::kill(pid, 0) == 0 || errno == EPERM ? pid : 0;
}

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
  std::lock_guard<std::mutex> guard(heldLocks().mutex);
  // A few turns, for another program that replaces the same stale lock at the same moment.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (createLock(path, lock)) {
      heldLocks().paths.insert(path);
      return LockOutcome::Taken;
    }
    if (errno != EEXIST) return LockOutcome::NotAvailable;
    if (const pid_t pid = holderOf(path)) {
      *owner = pid;
      return LockOutcome::Busy;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return LockOutcome::NotAvailable;
  }
  return LockOutcome::NotAvailable;
}

void releasePortLock(PortLock* lock) {
  if (lock->path.empty()) return;
  std::lock_guard<std::mutex> guard(heldLocks().mutex);
  heldLocks().paths.erase(lock->path);
  struct stat info {};
  if (::lstat(lock->path.c_str(), &info) == 0 && info.st_dev == lock->device &&
      info.st_ino == lock->inode && pidInFile(lock->path) == ::getpid()) {
    ::unlink(lock->path.c_str());
  }
  lock->path.clear();
}

pid_t portLockOwner(const std::string& folder, const std::string& devicePath) {
  std::lock_guard<std::mutex> guard(heldLocks().mutex);
  return holderOf(folder + "/" + portLockName(devicePath));
}

}  // namespace qavel::posix
