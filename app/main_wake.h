// Waking the main thread from its sleep (--low-cpu): from the serial worker's hand-overs, from a
// stop signal's handler, from whoever sets a flag the main thread waits on.
#pragma once

// Makes the wake-up, once, before any thread or signal handler may use it. Until then, and where
// it cannot be made (false), wakeMainWait does nothing: the busy-polling loop needs none.
bool openMainWake();

// Wakes the main thread's current or next waitForMainWork (app/main_wait.h); wake-ups that come
// while it is awake are one pending wake-up. Any thread; on POSIX also a signal handler (one
// write to a pipe, errno kept).
void wakeMainWait();

// What a wait watches: on POSIX a descriptor that is readable while a wake-up is pending, on
// Windows an event handle that is signalled then; -1 or nullptr before openMainWake.
#ifdef _WIN32
void* mainWakeEvent();
#else
int mainWakeFd();
#endif

// Main thread, after a wait: takes the pending wake-up, so that the next wait sleeps.
void takeMainWake();
