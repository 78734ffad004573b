// The ways a user stops a run: on POSIX every signal of common/stop_signal_list.h (^C, SIGTERM,
// SIGHUP, SIGQUIT, ...); Ctrl+C, Ctrl+Break and closing the console on Windows. Each only sets a
// flag; the main thread looks at it while it waits, then ends the run the orderly way (the link
// stopped, the GIF closed, its name given).
#pragma once

// Installs the handlers; standard output closed under a pipe's reader becomes a write error
// (EPIPE) instead of an end by SIGPIPE, and a file that outgrows the size limit one (EFBIG)
// instead of an end by SIGXFSZ.
void catchStopSignals();

// The number of the signal that asked the run to stop, 0 while none has (on Windows SIGINT for
// each console event).
int stopSignalNumber();

// While one lives, the stop signals wait in the calling thread, and every thread it starts is
// born with them held off for good: the signals then reach the main thread only (POSIX; nothing
// on Windows).
class StopSignalsHeldOff {
 public:
  StopSignalsHeldOff();
  ~StopSignalsHeldOff();
  StopSignalsHeldOff(const StopSignalsHeldOff&) = delete;
  StopSignalsHeldOff& operator=(const StopSignalsHeldOff&) = delete;

 private:
  unsigned char saved_[256];  // the thread's signal mask before (a sigset_t)
};

// The run has ended in order: a console that is closing may take the process now (Windows).
void runEndedInOrder();
