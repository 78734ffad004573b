// What the stand-in tells of a port without opening it: its lock, who holds it, and whether it
// would open.
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/device_kind.h"
#include "platform/port_holders.h"
#include "platform/port_lock.h"
#include "platform/port_names.h"
#include "platform/serial_devices.h"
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

// The user's name, or "" when the user database has none for uid.
std::string userName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "";
}

// The group's name, or "" when the group database has none for gid.
std::string groupName(gid_t gid) {
  group entry{};
  group* found = nullptr;
  char buffer[4096];
  if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return "";
}

// Whether this process has gid among its groups.
bool processHasGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  gid_t groups[NGROUPS_MAX];
  const int count = ::getgroups(NGROUPS_MAX, groups);
  return std::find(groups, groups + (count > 0 ? count : 0), gid) !=
         groups + (count > 0 ? count : 0);
}

// Whether the group database makes this process's user a member of gid.
bool userInGroup(gid_t gid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
    return false;
  }
  std::vector<gid_t> groups(64);
  int count = static_cast<int>(groups.size());
  if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) return false;
  }
  return std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
}

// The group serial devices go to here: dialout (Debian, Fedora), or uucp (Arch) where there is no
// dialout. Its id in *gid, when the group database has it.
std::string serialGroup(gid_t* gid) {
  for (const char* name : {"dialout", "uucp"}) {
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    if (::getgrnam_r(name, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
      *gid = found->gr_gid;
      return name;
    }
  }
  return "dialout";
}

}  // namespace

qavel::posix::PortFacts qavel::posix::portFacts(LPCSTR fileName) {
  PortFacts facts;
  facts.privileged = ::geteuid() == 0;
  DWORD error = 0;
  const std::string device = realDevice(fileName, &error);
  if (device.empty()) return facts;
  facts.path = device;
  struct stat info {};
  if (::stat(device.c_str(), &info) == 0) {
    facts.permissionsKnown = true;
    facts.owner = userName(info.st_uid);
    facts.ownerNamed = !facts.owner.empty();
    if (!facts.ownerNamed) facts.owner = std::to_string(info.st_uid);
    facts.group = groupName(info.st_gid);
    facts.groupNamed = !facts.group.empty();
    if (!facts.groupNamed) facts.group = std::to_string(info.st_gid);
    facts.mode = info.st_mode & 07777;
    facts.ownedByUser = info.st_uid == ::geteuid();
    facts.inGroupNow = processHasGroup(info.st_gid);
    facts.inGroupDatabase = userInGroup(info.st_gid);
    struct statvfs mount {};
    facts.onNoDevMount = ::statvfs(device.c_str(), &mount) == 0 && (mount.f_flag & ST_NODEV) != 0;
    facts.hasAccessList = ::getxattr(device.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
  }
  gid_t serialGid = 0;
  facts.serialGroup = serialGroup(&serialGid);
  facts.inSerialGroupDatabase = serialGid != 0 && userInGroup(serialGid);
  facts.inSerialGroupNow = serialGid != 0 && processHasGroup(serialGid);
  // The name the user gave may be a link (/dev/serial/by-id/...) or a COM name: the database
  // knows the device by where it leads.
  const std::vector<SerialDevice> known = readSerialDevices(deviceRoot());
  if (const SerialDevice* found = findSerialDevice(known, device)) {
    facts.kernelName = found->name;
    facts.vendorId = found->vendorId;
    facts.productId = found->productId;
  }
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
  // access(2) ignores a nodev mount, which refuses every open of a device, root's too.
  struct statvfs mount {};
  if (::statvfs(device.c_str(), &mount) == 0 && (mount.f_flag & ST_NODEV) != 0) {
    return ERROR_ACCESS_DENIED;
  }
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
