// Internal to platform/: UUCP lock files, the agreement by which serial programs on Linux keep
// off a port another one uses. The lock of a port is the file LCK..<name> in the lock folder,
// holding the owner's process id as ten ASCII digits and a newline (some programs add more after
// it). <name> is the real device's name (symbolic links such as /dev/serial/by-id/... resolved,
// so that every program agrees); a device in a folder below /dev uses its path below /dev with
// '/' made '_' (LCK..pts_3).
#pragma once

#include <sys/types.h>

#include <string>

namespace qavel::posix {

// The distribution's lock folder: /run/lock where it exists, else /var/lock.
std::string portLockFolder();

// The lock file's name for a device path with its links resolved: "LCK..ttyUSB0".
std::string portLockName(const std::string& devicePath);

// A lock file this process made.
struct PortLock {
  std::string path;  // empty while none is held
  dev_t device = 0;  // the file itself, so that a lock put in its place is not removed
  ino_t inode = 0;
};

enum class LockOutcome {
  Taken,         // ours now
  Busy,          // a live process holds it, or a lock is there that this process may not read
  NotAvailable,  // no lock could be made (the folder cannot be written): open without one
  NotChecked     // what is at the lock's name is no file (a folder, a FIFO): open without a
                 // lock, and say so, since another program's lock cannot be checked
};

// Takes the lock of devicePath in folder. A lock of a live process makes the port busy, and
// *owner its process id (owner may be null); so does a lock this process may not read, with
// *owner 0 (its holder cannot be named, nor can it be told from a stale lock); a stale one (its
// process gone, our own id in a lock this process did not make, or content that is no process id)
// is replaced. Other programs' locks are read as they write them: the id padded or not, and
// anything after a blank (a terminal program's name and user). Ours appears whole, mode 0644:
// written under a name of its own (LTMP.xxxxxx) and then linked to the lock's name, never through a
// symbolic link planted there. Processes that replace one stale lock at the same moment never both
// get it.
LockOutcome takePortLock(const std::string& folder, const std::string& devicePath, PortLock* lock,
                         pid_t* owner);

// Removes the lock, only while the file is still the one takePortLock made and holds our id.
void releasePortLock(PortLock* lock);

// What is at the lock's name of devicePath in folder, read without taking it.
struct LockState {
  enum class Kind {
    None,        // no lock (or none that can be looked at)
    Live,        // the lock of the live process pid
    Stale,       // a lock takePortLock would replace
    Unreadable,  // a lock this process may not read: the port is busy
    NotAFile     // what, there, is no file: the lock cannot be checked
  };
  Kind kind = Kind::None;
  pid_t pid = 0;
  const char* what = nullptr;  // "a folder", "a FIFO", "a socket", "a device"
  std::string path;            // the lock's path
};
LockState inspectPortLock(const std::string& folder, const std::string& devicePath);

// The live process that holds the lock of devicePath in folder, or 0.
pid_t portLockOwner(const std::string& folder, const std::string& devicePath);

}  // namespace qavel::posix
