// Where the settings file is outside Windows (the XDG base directories), and reading it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/printable_text.h"
#include "common/settings_file.h"

namespace {

// Far beyond any settings a person writes; a file that big was put there by mistake.
constexpr off_t kLargestFile = 1 << 20;

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

// path without the slashes at its end ("/" stays "/").
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A folder to put "/NAME" after: no slash at its end, and "/" as nothing.
std::string folderToJoin(const char* folder) {
  const std::string path = withoutTrailingSlashes(folder);
  return path == "/" ? "" : path;
}

std::string cannotRead(const std::string& path, const std::string& why) {
  return "cannot read the settings file " + printableText(path) + ": " + why +
         "; mend it, or run with --no-config";
}

// Where the link at path points, quoted for a message.
std::string quotedLinkTarget(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  target.resize(length > 0 ? std::size_t(length) : 0);
  return "'" + printableText(target) + "'";
}

}  // namespace

std::string settingsFilePathFrom(const char* configHome, const char* home,
                                 const std::string& name) {
  if (isAbsolute(configHome)) return folderToJoin(configHome) + "/qavel/" + name;
  if (isAbsolute(home)) return folderToJoin(home) + "/.config/qavel/" + name;
  return "";
}

std::string settingsFilePath(const std::string& name) {
  return settingsFilePathFrom(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), name);
}

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  return isAbsolute(home) ? withoutTrailingSlashes(home) : "";
}

bool settingsValueForCommandLine(std::string&) { return true; }

SettingsFile readSettingsFile(const std::string& path,
                              const std::vector<CommandLineOption>& table) {
  SettingsFile settings;
  if (path.empty()) return settings;
  // What is at the name is looked at before it is opened: opening a serial device resets the
  // boards that take DTR for a reset, a tape rewinds, a FIFO's writer is let go.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) {
    const int error = errno;
    struct stat link {};
    if ((error == ENOENT || error == ENOTDIR) && ::lstat(path.c_str(), &link) == 0) {
      // A link to a file that has moved (a dotfiles folder): the user meant a file to be read.
      settings.error =
          cannotRead(path, "it is a link to " + quotedLinkTarget(path) + ", which is not there");
    } else if (error != ENOENT && error != ENOTDIR) {
      // Nothing there, or a file where a folder of the path would be: no settings file.
      settings.error = cannotRead(path, std::strerror(error));
    }
    return settings;
  }
  if (S_ISDIR(named.st_mode)) {
    settings.error = cannotRead(path, "it is a folder");
    return settings;
  }
  if (!S_ISREG(named.st_mode)) {
    settings.error = cannotRead(path, "it is not a file");
    return settings;
  }
  // Not blocking: what took the file's place since is refused below, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT && errno != ENOTDIR)
      settings.error = cannotRead(path, std::strerror(errno));
    return settings;
  }
  std::string text;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    settings.error = cannotRead(path, std::strerror(errno));
  } else if (S_ISDIR(status.st_mode)) {
    settings.error = cannotRead(path, "it is a folder");
  } else if (!S_ISREG(status.st_mode)) {
    settings.error = cannotRead(path, "it is not a file");
  } else if (status.st_size > kLargestFile) {
    settings.error = cannotRead(path, "larger than 1 MiB, which no settings file is");
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) settings.error = cannotRead(path, std::strerror(errno));
      if (got <= 0) break;
      text.append(buffer, std::size_t(got));
      if (text.size() > std::size_t(kLargestFile)) {
        settings.error = cannotRead(path, "larger than 1 MiB, which no settings file is");
        break;
      }
    }
  }
  ::close(fd);
  if (!settings.error.empty()) return settings;
  return readSettingsText(text, path, table, homeFolder());
}
