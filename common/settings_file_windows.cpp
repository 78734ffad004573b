// Where the settings file is on Windows (%APPDATA%\Qavel), reading it, and its UTF-8 values in
// the ANSI code page that the command line and the program's file calls use.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/printable_text.h"
#include "common/settings_file.h"

namespace {

// The bound is inclusive: a text of exactly 1048576 bytes is still read, one byte more is refused.
constexpr std::size_t kLargestFile = 1 << 20;

// "C:\..." or "C:/...", or a share: "\\server\...".
bool isAbsolute(const char* path) {
  if (path == nullptr) return false;
  // The separator after the colon is required because "C:notes" is relative to the current folder
  // of drive C. Each test stops at the first mismatch, so a short string is not read past its
  // terminator.
  const bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive || (path[0] == '\\' && path[1] == '\\');
}

std::string utf8Of(const wchar_t* text) {
  // A length of -1 makes the call count the terminator too, so 1 means an empty text and 0 a
  // failed conversion; both give "".
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return "";
  std::string utf8(std::size_t(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.pop_back();  // the terminator
  return utf8;
}

// text (UTF-8) in UTF-16; false when it is not UTF-8.
bool wideOf(const std::string& text, std::wstring& wide) {
  wide.clear();
  if (text.empty()) return true;
  // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail here; without it the bad bytes would be
  // replaced and the text accepted.
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                       static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return false;
  wide.resize(std::size_t(size));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), size);
  return true;
}

std::string cannotRead(const std::string& path, const std::string& why) {
  return "cannot read the settings file " + printableText(path) + ": " + why +
         "; mend it, or run with --no-config";
}

}  // namespace

std::string settingsFilePathFrom(const char* appData, const std::string& name) {
  if (!isAbsolute(appData)) return "";
  // Three characters are kept because "C:\" cut down to "C:" would mean that drive's current
  // folder. "D:\data\" is trimmed to "D:\data" and gets its backslash back below, while "C:\"
  // still has its own.
  std::string folder = appData;
  while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + "Qavel\\" + name;
}

std::string settingsFilePath(const std::string& name) {
  // Read wide, so that a folder name outside the ANSI code page survives; readSettingsFile turns
  // the UTF-8 path back into UTF-16 to open it.
  const wchar_t* appData = _wgetenv(L"APPDATA");
  if (appData == nullptr) return "";
  const std::string folder = utf8Of(appData);
  return settingsFilePathFrom(folder.c_str(), name);
}

std::string homeFolder() {
  // In the code page of the values it goes before.
  const char* home = std::getenv("USERPROFILE");
  if (!isAbsolute(home)) return "";
  std::string folder = home;
  while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder;
}

bool settingsValueForCommandLine(std::string& value) {
  bool ascii = true;
  for (const char c : value) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return true;
  std::wstring wide;
  // Comes before the code page test, so malformed UTF-8 is refused even where the code page is
  // UTF-8 and wide is not needed.
  if (!wideOf(value, wide)) return false;
  const UINT codePage = GetACP();
  if (codePage == CP_UTF8) return true;  // the system's "UTF-8 for worldwide language support"
  BOOL lost = FALSE;
  // Without WC_NO_BEST_FIT_CHARS a character the code page lacks could quietly become a similar
  // one, and a path would name another file. With it lost is set, and the value is refused
  // unchanged.
  const int size = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                                       static_cast<int>(wide.size()), nullptr, 0, nullptr, &lost);
  if (size <= 0 || lost) return false;
  std::string text(std::size_t(size), '\0');
  WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                      text.data(), size, nullptr, &lost);
  if (lost) return false;
  value = text;
  return true;
}

SettingsFile readSettingsFile(const std::string& path,
                              const std::vector<CommandLineOption>& table) {
  SettingsFile settings;
  std::wstring wide;
  if (path.empty() || !wideOf(path, wide)) return settings;
  std::FILE* file = _wfopen(wide.c_str(), L"rb");
  if (file == nullptr) {
    // Saved first, since the calls that follow may change errno.
    const int error = errno;
    // Opening a folder fails with an error that does not say so; the attributes allow a clearer
    // message.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      settings.error = cannotRead(path, "it is a folder");
    } else if (error != ENOENT) {
      settings.error = cannotRead(path, std::strerror(error));
    }
    return settings;
  }
  std::string text;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, got);
    // Tested after each block, so at most one buffer beyond the limit is ever held.
    if (text.size() > kLargestFile) {
      settings.error = cannotRead(path, "larger than 1 MiB, which no settings file is");
      break;
    }
  }
  // fread returns 0 both at the end and on an error; only ferror tells them apart. A text cut
  // short by an error is not parsed.
  if (settings.error.empty() && std::ferror(file))
    settings.error = cannotRead(path, std::strerror(errno));
  std::fclose(file);
  if (!settings.error.empty()) return settings;
  return readSettingsText(text, path, table, homeFolder());
}
