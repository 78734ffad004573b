#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

int replaceRefusal(const char* target, bool* occupied) {
  if (occupied != nullptr) *occupied = false;
  struct stat info {};
  if (::lstat(target, &info) != 0) return errno == ENOENT ? 0 : errno;  // a name too long, say
  if (occupied != nullptr) *occupied = true;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return 0;  // a link or a FIFO: the name itself is replaced
  if (::faccessat(AT_FDCWD, target, W_OK, AT_EACCESS) != 0) return errno;
  // A file the system keeps from change (chattr +a, +i) refuses the rename whatever its
  // permissions say, which write access need not show (it passes an append-only file).
  struct statx flags {};
  constexpr auto kKept = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  if (::statx(AT_FDCWD, target, AT_SYMLINK_NOFOLLOW, 0, &flags) == 0 &&
      (flags.stx_attributes & flags.stx_attributes_mask & kKept) != 0) {
    return EPERM;
  }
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
