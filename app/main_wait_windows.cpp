// The main thread's sleep on Windows: until a message arrives in the thread's queue (SDL's window
// is the thread's) or the wake-up is signalled.
#include <windows.h>

#include "app/main_wait.h"
#include "app/main_wake.h"

void prepareMainWait() {}

void waitForMainWork(int timeoutMs, int /*watchFd*/) {
  HANDLE wake = static_cast<HANDLE>(mainWakeEvent());
  // MWMO_INPUTAVAILABLE: also a message that SDL's last PeekMessage saw and left.
  MsgWaitForMultipleObjectsEx(wake != nullptr ? 1 : 0, &wake,
                              timeoutMs < 0 ? INFINITE : DWORD(timeoutMs), QS_ALLINPUT,
                              MWMO_INPUTAVAILABLE);
}
