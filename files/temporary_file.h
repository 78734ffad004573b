// The operating system's part of writing a file through a temporary (files/file_output.cpp):
// creating a file that did not exist, writing and closing it, and giving it its final name. One
// implementation per system: temporary_file_posix.cpp, temporary_file_windows.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A file this program has created for writing.
struct TemporaryFile {
  std::intptr_t handle = -1;  // the descriptor (POSIX) or HANDLE (Windows); -1 once closed
};

enum class FileStep { kDone, kExists, kFailed };

// Creates path new and exclusively, for writing. kExists when anything at all is there already:
// a file, a folder, a FIFO or a link (which is never followed).
FileStep createExclusively(const char* path, TemporaryFile& file);

// Writes all count bytes, or returns false.
bool writeToFile(TemporaryFile& file, const std::uint8_t* bytes, std::size_t count);

// Closes the file; false when the system reports an error, such as a write it could not finish.
bool closeFile(TemporaryFile& file);

// Whether a file may take target's name in one step (moveReplacing), replacing what is there: 0
// when it may (nothing there, a link, a plain file this user may write), and then *occupied, when
// given, tells whether anything is there. Else the system's code for why not: a folder (EISDIR;
// on Windows ERROR_ACCESS_DENIED, as a move onto it fails), or a file this user may not write,
// which opening it for writing would refuse too (EACCES; EPERM for one the system keeps from
// change, chattr +i or +a; on Windows a read-only file, ERROR_ACCESS_DENIED), or a name only its
// owner may replace (EPERM: another user's, in a folder with the sticky bit such as /tmp), a
// file mounted there (EBUSY: a bind mount, which no rename replaces), or
// any name at all in a folder the system keeps from change (EPERM: folderRefusal).
int replaceRefusal(const char* target, bool* occupied = nullptr);

// Whether a file created in target's folder could ever be renamed or removed again: 0 when it
// could, EPERM when the system keeps the folder from change (chattr +a takes new files but lets
// none go; always 0 on Windows). A temporary is never created where it would have to stay.
int folderRefusal(const char* target);

// Before the temporary replaces what is at target: a file there gives the temporary its
// permissions (who may read it stays the same, as for a file opened for writing and emptied).
// False when replaceRefusal refuses that file, whose code lastFileError then gives. Nothing
// there, or anything but a plain file: true, and the temporary keeps the permissions it was
// created with.
bool takeOverFrom(TemporaryFile& file, const char* target);

// How long the name of a file beside target may be: target's folder is its first folderLength
// bytes, the folder takes names of at most longestName bytes, and the system takes a path of at
// most longestPath bytes written as target is (relative to the same folder, or not).
struct NameLimits {
  std::size_t folderLength = 0;
  std::size_t longestName = 0;
  std::size_t longestPath = 0;
};
NameLimits nameLimitsBeside(const char* target);

// Moves where the next write goes to offset bytes from the file's start.
bool seekTo(TemporaryFile& file, std::uint64_t offset);

// Cuts the file to its first length bytes.
bool truncateAt(TemporaryFile& file, std::uint64_t length);

// True once nothing is at path any more.
bool removeFile(const char* path);

// Whether anything (a file, a folder, a link) is at path: a temporary may have gone with its
// folder, removed while the program wrote to it.
bool somethingAt(const char* path);

// The system's code for the last of these steps that failed on this thread (errno, GetLastError),
// read at once after the failure; and its one-line text ("Permission denied").
int lastFileError();
std::string fileErrorText(int error);

// Gives from the name to in one step, replacing a file or link there (a folder stays and fails).
// On Windows a file another program holds open cannot be replaced; if its holder lets it be
// written, from's content is copied into it instead and from removed.
bool moveReplacing(const char* from, const char* to);

// Gives from the name to only if nothing is there; kExists leaves both names as they were.
FileStep moveToNewName(const char* from, const char* to);
