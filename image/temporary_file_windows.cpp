#include <windows.h>

#include "image/temporary_file.h"

namespace {

HANDLE handleOf(const TemporaryFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

bool alreadyThere(DWORD error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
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

bool takeOverFrom(TemporaryFile&, const char*) {
  // MoveFileExA itself refuses to replace a read-only file; the new file's permissions are those
  // its folder passes on, as for any file created there.
  return true;
}

void removeFile(const char* path) { DeleteFileA(path); }

bool moveReplacing(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

FileStep moveToNewName(const char* from, const char* to) {
  if (MoveFileExA(from, to, 0)) return FileStep::kDone;
  return alreadyThere(GetLastError()) ? FileStep::kExists : FileStep::kFailed;
}
