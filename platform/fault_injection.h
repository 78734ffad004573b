// Test seam of the POSIX stand-in: makes chosen calls fail as they can on Windows, so that the
// error paths of their callers can be exercised. Not used by the program itself.
#pragma once

namespace qavel::posix {

enum class FaultPoint : int {
  CreateEvent,      // CreateEventA returns NULL (ERROR_NOT_ENOUGH_MEMORY)
  BeginThread,      // _beginthreadex returns 0 (errno EAGAIN)
  CreateFile,       // CreateFileA returns INVALID_HANDLE_VALUE (ERROR_FILE_NOT_FOUND)
  SetCommMask,      // SetCommMask returns FALSE (ERROR_INVALID_PARAMETER)
  SetCommTimeouts,  // SetCommTimeouts returns FALSE (ERROR_INVALID_PARAMETER)
  SetCommState,     // SetCommState returns FALSE (ERROR_INVALID_PARAMETER)
  Count
};

// The next `count` calls at `point` fail, after skipping `skip` calls that succeed.
void injectFaults(FaultPoint point, unsigned count, unsigned skip = 0);
// Removes every fault not yet taken.
void clearFaults();
// Internal: true when the current call at `point` is to fail.
bool takeFault(FaultPoint point);

}  // namespace qavel::posix
