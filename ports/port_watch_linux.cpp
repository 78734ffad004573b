// The port watch on Linux: inotify on the folders a device's names appear in.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ports/port_report.h"
#include "ports/port_watch.h"

namespace {

constexpr std::uint32_t kChanges = IN_CREATE | IN_MOVED_TO | IN_ATTRIB;

bool isFolder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The folder path is in, or the nearest one above it that exists (udev removes
// /dev/serial/by-id with the last device in it).
std::string nearestFolder(const std::string& path) {
  std::string folder = path;
  do {
    const std::size_t slash = folder.find_last_of('/');
    folder = slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
  } while (folder != "/" && !isFolder(folder));
  return folder;
}

}  // namespace

PortWatch::PortWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

PortWatch::~PortWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void PortWatch::watchFor(const char* linkName) {
  if (fd_ < 0) return;
  const std::string device = portDevice(linkName);
  // Watching a folder again only renews its watch.
  if (!device.empty() && device[0] == '/')
    inotify_add_watch(fd_, nearestFolder(device).c_str(), kChanges);
  inotify_add_watch(fd_, "/dev", kChanges);
  inotify_add_watch(fd_, nearestFolder("/dev/serial/by-id/-").c_str(), kChanges);
}

bool PortWatch::takeChanges() {
  if (fd_ < 0) return false;
  bool changed = false;
  alignas(inotify_event) char events[4096];
  while (::read(fd_, events, sizeof events) > 0) changed = true;
  return changed;
}
