// Who holds a device, from /proc.
#include "platform/port_holders.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qavel::posix {
namespace {

// The process id a /proc entry's name is, or 0.
pid_t pidOfName(const char* name) {
  char* end = nullptr;
  const long pid = std::strtol(name, &end, 10);
  return end != name && *end == '\0' && pid > 0 ? pid_t(pid) : 0;
}

}  // namespace

pid_t flockHolder(const std::string& devicePath) {
  struct stat device {};
  if (::stat(devicePath.c_str(), &device) != 0) return 0;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  // "1: FLOCK  ADVISORY  WRITE 4242 00:05:87 0 EOF": the file by its file system's device
  // (major and minor in hex) and inode. Waiters have "->" before the type, and hold nothing.
  char line[256];
  pid_t holder = 0;
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    char type[16];
    long pid = 0;
    unsigned deviceMajor = 0, deviceMinor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", type, &pid, &deviceMajor,
                    &deviceMinor, &inode) == 5 &&
        std::strcmp(type, "FLOCK") == 0 && pid > 0 && inode == device.st_ino &&
        makedev(deviceMajor, deviceMinor) == device.st_dev) {
      holder = pid_t(pid);
    }
  }
  std::fclose(locks);
  return holder;
}

pid_t openHolder(const std::string& devicePath) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return 0;
  const pid_t self = ::getpid();
  pid_t holder = 0;
  while (holder == 0) {
    const dirent* entry = ::readdir(processes);
    if (entry == nullptr) break;
    const pid_t pid = pidOfName(entry->d_name);
    if (pid == 0 || pid == self) continue;
    const std::string fds = std::string("/proc/") + entry->d_name + "/fd";
    DIR* descriptors = ::opendir(fds.c_str());
    if (descriptors == nullptr) continue;  // not ours to look at, or gone
    while (const dirent* fd = ::readdir(descriptors)) {
      if (fd->d_name[0] == '.') continue;
      char target[PATH_MAX];
      const ssize_t length =
          ::readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      target[length] = '\0';
      if (devicePath == target) {
        holder = pid;
        break;
      }
    }
    ::closedir(descriptors);
  }
  ::closedir(processes);
  return holder;
}

}  // namespace qavel::posix
