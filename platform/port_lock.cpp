// UUCP lock files of the POSIX stand-in's serial ports.
#include "platform/port_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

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

// The process id in the lock file open at fd, or 0. A lock that is still empty may be one that a
// program has just created and is about to write its id into: it gets a few moments for that.
pid_t pidInLock(int fd) {
  char text[64];
  for (int look = 0;; ++look) {
    const ssize_t length = ::pread(fd, text, sizeof text, 0);
    if (length != 0 || look == 4) return length > 0 ? pidInContent(text, length) : 0;
    ::usleep(10000);
  }
}

// The process id a lock file holds, or 0 (no file, unreadable, not a process id).
pid_t pidInFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  const pid_t pid = pidInLock(fd);
  ::close(fd);
  return pid;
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

// Whether pid, read from the lock at path, is a live holder of it. Called with
// heldLocks().mutex held.
bool isLiveHolder(pid_t pid, const std::string& path) {
  if (pid <= 0) return false;
  if (pid == ::getpid()) return heldLocks().paths.count(path) != 0;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Our lock before it has its name: a file of our own in the lock folder that already holds our
// id, so that the lock appears whole, by link(2), or not at all. Made the usual way (open with
// O_EXCL, then write) a lock is empty for a moment, and another program that reads it then takes
// it for stale and removes it.
class Draft {
 public:
  explicit Draft(const std::string& folder) : path_(folder + "/LTMP.XXXXXX") {
    const int fd = ::mkostemp(&path_[0], O_CLOEXEC);
    if (fd < 0) {
      path_.clear();
      return;
    }
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10ld\n", long(::getpid()));
    const bool written = ::fchmod(fd, 0644) == 0 &&
                         ::write(fd, text, std::size_t(length)) == length &&
                         ::fstat(fd, &info_) == 0;
    ::close(fd);
    if (!written) {
      ::unlink(path_.c_str());
      path_.clear();
    }
  }
  ~Draft() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  Draft(const Draft&) = delete;
  Draft& operator=(const Draft&) = delete;

  bool made() const { return !path_.empty(); }

  // Gives the draft the lock's name unless that name is taken (errno EEXIST) or cannot be made.
  bool publishAs(const std::string& path, PortLock* lock) const {
    if (::link(path_.c_str(), path.c_str()) != 0) return false;
    lock->path = path;
    lock->device = info_.st_dev;
    lock->inode = info_.st_ino;
    return true;
  }

 private:
  std::string path_;
  struct stat info_ {};
};

// Removes the stale lock open at fd from path, unless path is no longer that file (another
// program has replaced it meanwhile). Every process of ours that removes this file does it
// holding its flock, so none of them removes the lock another has just put in its place; and
// the file cannot be freed and its inode number reused while fd holds it. False when it cannot
// be removed (a folder where it is not ours to remove, a flock that someone keeps).
bool removeStale(int fd, const std::string& path) {
  struct stat found {};
  if (::fstat(fd, &found) != 0) return false;
  for (int wait = 0; ::flock(fd, LOCK_EX | LOCK_NB) != 0; ++wait) {
    if (errno != EWOULDBLOCK || wait == 100) return false;
    ::usleep(1000);
  }
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0) return errno == ENOENT;
  if (now.st_dev != found.st_dev || now.st_ino != found.st_ino) return true;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// What is at a lock's name, for openLock.
enum class LockFile {
  Opened,      // a file, now open for reading
  Gone,        // nothing
  Link,        // a symbolic link, which no program makes for a lock
  Unreadable,  // a file this process may not read
  NotAFile,    // a folder, a FIFO, a socket or a device
  Failed       // cannot be looked at (a lock folder we may not search)
};

const char* notAFileWords(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

// Opens the lock at path for reading into *fd, only when it is a file: what is no file is never
// opened (a FIFO would block, a device could act), nor is a link followed. *what (may be null)
// names what is there when it is no file.
LockFile openLock(const std::string& path, int* fd, const char** what) {
  struct stat found {};
  if (::lstat(path.c_str(), &found) != 0)
    return errno == ENOENT ? LockFile::Gone : LockFile::Failed;
  if (S_ISLNK(found.st_mode)) return LockFile::Link;
  if (!S_ISREG(found.st_mode)) {
    if (what != nullptr) *what = notAFileWords(found.st_mode);
    return LockFile::NotAFile;
  }
  *fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (*fd < 0) {
    switch (errno) {
      case ENOENT:
        return LockFile::Gone;
      case ELOOP:
        return LockFile::Link;
      case EACCES:
      case EPERM:
        return LockFile::Unreadable;
      default:
        return LockFile::Failed;
    }
  }
  struct stat opened {};
  if (::fstat(*fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {  // replaced since the look
    if (what != nullptr) *what = notAFileWords(opened.st_mode);
    ::close(*fd);
    *fd = -1;
    return LockFile::NotAFile;
  }
  return LockFile::Opened;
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
  const Draft draft(folder);
  // A few turns, for other programs that replace the same stale lock at the same moment.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (draft.made()) {
      if (draft.publishAs(path, lock)) {
        heldLocks().paths.insert(path);
        return LockOutcome::Taken;
      }
      if (errno != EEXIST) return LockOutcome::NotAvailable;
    }
    // There is a lock, or we can make none; a live one makes the port busy all the same.
    int fd = -1;
    switch (openLock(path, &fd, nullptr)) {
      case LockFile::Opened:
        break;
      case LockFile::Gone:  // meanwhile: try again
        if (!draft.made()) return LockOutcome::NotAvailable;
        continue;
      case LockFile::Link:  // planted there: no lock, it goes
        if (!draft.made() || ::unlink(path.c_str()) != 0) return LockOutcome::NotAvailable;
        continue;
      case LockFile::Unreadable:
        // A lock we may not read (an older program's, run by root, mode 0600) is still a lock:
        // its holder cannot be named, nor can it be told from a stale one.
        if (owner != nullptr) *owner = 0;
        return LockOutcome::Busy;
      case LockFile::NotAFile:
        return LockOutcome::NotChecked;
      case LockFile::Failed:
        return LockOutcome::NotAvailable;
    }
    const pid_t pid = pidInLock(fd);
    if (isLiveHolder(pid, path)) {
      ::close(fd);
      if (owner != nullptr) *owner = pid;
      return LockOutcome::Busy;
    }
    const bool removed = draft.made() && removeStale(fd, path);
    ::close(fd);
    if (!removed) return LockOutcome::NotAvailable;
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

LockState inspectPortLock(const std::string& folder, const std::string& devicePath) {
  LockState state;
  state.path = folder + "/" + portLockName(devicePath);
  std::lock_guard<std::mutex> guard(heldLocks().mutex);
  int fd = -1;
  switch (openLock(state.path, &fd, &state.what)) {
    case LockFile::Opened:
      state.pid = pidInLock(fd);
      ::close(fd);
      state.kind =
          isLiveHolder(state.pid, state.path) ? LockState::Kind::Live : LockState::Kind::Stale;
      if (state.kind == LockState::Kind::Stale) state.pid = 0;
      break;
    case LockFile::Link:
      state.kind = LockState::Kind::Stale;
      break;
    case LockFile::Unreadable:
      state.kind = LockState::Kind::Unreadable;
      break;
    case LockFile::NotAFile:
      state.kind = LockState::Kind::NotAFile;
      break;
    case LockFile::Gone:
    case LockFile::Failed:
      break;
  }
  return state;
}

pid_t portLockOwner(const std::string& folder, const std::string& devicePath) {
  const LockState state = inspectPortLock(folder, devicePath);
  return state.kind == LockState::Kind::Live ? state.pid : 0;
}

}  // namespace qavel::posix
