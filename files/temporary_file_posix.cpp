#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "files/temporary_file.h"

FileStep createExclusively(const char* path, TemporaryFile& file) {
  // O_EXCL: never an existing file, FIFO or link; O_NOFOLLOW says the same of a link once more.
  // 0666 less the umask gives the file the permissions any new file of the user gets.
  int fd;
  do {
    fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EEXIST ? FileStep::kExists : FileStep::kFailed;
  file.handle = fd;
  return FileStep::kDone;
}

bool writeToFile(TemporaryFile& file, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = ::write(static_cast<int>(file.handle), bytes, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

bool closeFile(TemporaryFile& file) {
  if (file.handle < 0) return true;
  // No retry on EINTR: Linux has released the descriptor whatever close returns.
  const bool closed = ::close(static_cast<int>(file.handle)) == 0;
  file.handle = -1;
  return closed;
}

namespace {

// The folder a file at target goes into.
std::string folderOf(const char* target) {
  const char* slash = ::strrchr(target, '/');
  if (slash == nullptr) return ".";
  return slash == target ? "/" : std::string(target, static_cast<std::size_t>(slash - target));
}

// Which of attributes the system gives path itself (a link is not followed).
std::uint64_t attributesOf(const char* path, std::uint64_t attributes) {
  struct statx flags {};
  if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, 0, &flags) != 0) return 0;
  return flags.stx_attributes & flags.stx_attributes_mask & attributes;
}

// Whether the system keeps path itself from change (chattr +a, +i): a file so kept may not be
// replaced, a folder so kept lets none of its names be renamed or removed.
bool keptFromChange(const char* path) {
  return attributesOf(path, STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND) != 0;
}

// Whether this process may remove names it does not own from a folder with the sticky bit.
bool overridesStickyFolders() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return ::geteuid() == 0;
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

}  // namespace

int folderRefusal(const char* target) {
  return keptFromChange(folderOf(target).c_str()) ? EPERM : 0;
}

int replaceRefusal(const char* target, bool* occupied) {
  if (occupied != nullptr) *occupied = false;
  struct stat info {};
  if (::lstat(target, &info) != 0) {
    if (errno != ENOENT) return errno;  // a name too long, say
    return folderRefusal(target);
  }
  if (occupied != nullptr) *occupied = true;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  // A file mounted at the name (a bind mount, as containers have for /etc/resolv.conf) can be
  // written, but no rename replaces it.
  if (attributesOf(target, STATX_ATTR_MOUNT_ROOT) != 0) return EBUSY;
  // In a folder with the sticky bit (/tmp) a name, of whatever kind, is replaced only by its
  // owner or the folder's, whatever the permissions say.
  const std::string folder = folderOf(target);
  struct stat folderInfo {};
  if (::stat(folder.c_str(), &folderInfo) == 0 && (folderInfo.st_mode & S_ISVTX) != 0 &&
      info.st_uid != ::geteuid() && folderInfo.st_uid != ::geteuid() && !overridesStickyFolders()) {
    return EPERM;
  }
  if (keptFromChange(folder.c_str())) return EPERM;
  if (!S_ISREG(info.st_mode)) return 0;  // a link or a FIFO: the name itself is replaced
  if (::faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) return errno;
  // A file the system keeps from change refuses the rename whatever its permissions say, which
  // write access need not show (it passes an append-only file).
  if (keptFromChange(target)) return EPERM;
  return 0;
}

bool takeOverFrom(TemporaryFile& file, const char* target) {
  struct stat info {};
  if (::lstat(target, &info) != 0 || !S_ISREG(info.st_mode)) return true;
  if (const int refusal = replaceRefusal(target)) {
    errno = refusal;
    return false;
  }
  // Where the file system keeps no permissions (FAT, say) it refuses them; that is no failure.
  (void)::fchmod(static_cast<int>(file.handle), info.st_mode & 0777);
  return true;
}

NameLimits nameLimitsBeside(const char* target) {
  NameLimits limits;
  const char* slash = ::strrchr(target, '/');
  limits.folderLength = slash != nullptr ? static_cast<std::size_t>(slash - target) + 1 : 0;
  const std::string folder = slash != nullptr ? std::string(target, limits.folderLength) : ".";
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);  // -1: no folder yet, no limit
  limits.longestName = longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
  limits.longestPath = PATH_MAX - 1;
  return limits;
}

bool seekTo(TemporaryFile& file, std::uint64_t offset) {
  return ::lseek(static_cast<int>(file.handle), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool truncateAt(TemporaryFile& file, std::uint64_t length) {
  int result;
  do {
    result = ::ftruncate(static_cast<int>(file.handle), static_cast<off_t>(length));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool removeFile(const char* path) { return ::unlink(path) == 0 || errno == ENOENT; }

bool somethingAt(const char* path) {
  struct stat info {};
  return ::lstat(path, &info) == 0;
}

bool moveReplacing(const char* from, const char* to) { return ::rename(from, to) == 0; }

FileStep moveToNewName(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return FileStep::kDone;
  if (errno == EEXIST) return FileStep::kExists;
  if (errno != EINVAL && errno != ENOSYS) return FileStep::kFailed;
  // A file system without RENAME_NOREPLACE: a second name that must be new, then the first goes.
  if (::link(from, to) != 0) return errno == EEXIST ? FileStep::kExists : FileStep::kFailed;
  ::unlink(from);
  return FileStep::kDone;
}

int lastFileError() { return errno; }

std::string fileErrorText(int error) { return ::strerror(error); }
