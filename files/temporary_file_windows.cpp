#include <windows.h>

#include <cstdint>
#include <cstring>

#include "files/temporary_file.h"

namespace {

HANDLE handleOf(const TemporaryFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

bool alreadyThere(DWORD error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// Copies the file from into the plain file to, emptied first, then removes from.
bool copyInPlace(const char* from, const char* to) {
  const DWORD attributes = GetFileAttributesA(to);
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) != 0) {
    return false;
  }
  const HANDLE source = CreateFileA(from, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (source == INVALID_HANDLE_VALUE) return false;
  const HANDLE target = CreateFileA(to, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool copied = target != INVALID_HANDLE_VALUE;
  while (copied) {
    char block[16 * 1024];
    DWORD got = 0;
    DWORD written = 0;
    if (!ReadFile(source, block, sizeof block, &got, nullptr)) {
      copied = false;
    } else if (got == 0) {
      break;
    } else {
      copied = WriteFile(target, block, got, &written, nullptr) && written == got;
    }
  }
  CloseHandle(source);
  if (target != INVALID_HANDLE_VALUE) copied = CloseHandle(target) != 0 && copied;
  return copied && DeleteFileA(from) != 0;
}

}  // namespace

FileStep createExclusively(const char* path, TemporaryFile& file) {
  // CREATE_NEW fails on anything already at path, a link included; nobody shares it meanwhile.
  const HANDLE handle =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return alreadyThere(GetLastError()) ? FileStep::kExists : FileStep::kFailed;
  }
  file.handle = reinterpret_cast<std::intptr_t>(handle);
  return FileStep::kDone;
}

bool writeToFile(TemporaryFile& file, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!WriteFile(handleOf(file), bytes, chunk, &written, nullptr) || written == 0) return false;
    bytes += written;
    count -= written;
  }
  return true;
}

bool closeFile(TemporaryFile& file) {
  if (file.handle == -1) return true;
  const bool closed = CloseHandle(handleOf(file)) != 0;
  file.handle = -1;
  return closed;
}

int replaceRefusal(const char* target, bool* occupied) {
  if (occupied != nullptr) *occupied = false;
  const DWORD attributes = GetFileAttributesA(target);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0
                                                                          : static_cast<int>(error);
  }
  if (occupied != nullptr) *occupied = true;
  // A folder cannot take a file's name; a read-only file is kept (Windows' MoveFileExA refuses
  // it too, Wine's does not).
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  return 0;
}

int folderRefusal(const char*) { return 0; }

bool takeOverFrom(TemporaryFile&, const char* target) {
  // The new file's permissions are those its folder passes on, as for any file created there.
  const DWORD attributes = GetFileAttributesA(target);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return true;
  }
  if (const int refusal = replaceRefusal(target)) {
    SetLastError(static_cast<DWORD>(refusal));
    return false;
  }
  return true;
}

NameLimits nameLimitsBeside(const char* target) {
  NameLimits limits;
  for (const char* at = target; *at != '\0'; ++at) {
    if (*at == '\\' || *at == '/' || (*at == ':' && at == target + 1)) {
      limits.folderLength = static_cast<std::size_t>(at - target) + 1;
    }
  }
  limits.longestName = 255;
  // The system's calls that take this program's names take whole paths of fewer than MAX_PATH
  // characters, counted once a relative one is made whole; bytes are never fewer.
  const DWORD whole = GetFullPathNameA(target, 0, nullptr, nullptr);  // with its null
  const std::size_t given = std::strlen(target);
  if (whole == 0) {
    limits.longestPath = SIZE_MAX;
  } else if (whole - 1 > given + (MAX_PATH - 1)) {
    limits.longestPath = 0;
  } else {
    limits.longestPath = given + (MAX_PATH - 1) - (whole - 1);
  }
  return limits;
}

bool seekTo(TemporaryFile& file, std::uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handleOf(file), to, nullptr, FILE_BEGIN) != 0;
}

bool truncateAt(TemporaryFile& file, std::uint64_t length) {
  return seekTo(file, length) && SetEndOfFile(handleOf(file)) != 0;
}

bool removeFile(const char* path) {
  return DeleteFileA(path) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
}

bool somethingAt(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool moveReplacing(const char* from, const char* to) {
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
  const DWORD error = GetLastError();
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
  // Windows replaces no file that another program holds open, whatever it shares: a picture viewer
  // showing the last snapshot, a virus scanner looking at it. Such a file can still be written if
  // its holder shares writing, as opening it for writing always could, so the content goes into it
  // in place (not atomically, and should that fail part way the file is left short).
  return copyInPlace(from, to);
}

FileStep moveToNewName(const char* from, const char* to) {
  if (MoveFileExA(from, to, 0)) return FileStep::kDone;
  return alreadyThere(GetLastError()) ? FileStep::kExists : FileStep::kFailed;
}

int lastFileError() { return static_cast<int>(GetLastError()); }

std::string fileErrorText(int error) {
  char text[256];
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  std::string message(text, length);
  // FormatMessage ends its text with a full stop and a line break; a one-line reason has neither.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' ')) {
    message.pop_back();
  }
  return message.empty() ? "system error " + std::to_string(error) : message;
}
