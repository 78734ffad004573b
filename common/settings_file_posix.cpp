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
  // Not blocking: a FIFO at the name is refused below, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    // Nothing there, or a file where a folder of the path would be: no settings file.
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
