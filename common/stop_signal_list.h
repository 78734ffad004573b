// The one list of the signals that end both programs in order, as SIGTERM does.
#pragma once

#include <vector>

// POSIX: every signal whose default is to end the process and that a program can catch, where
// the system has it: SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
// SIGPROF, SIGXCPU, SIGIO (SIGPOLL), SIGPWR, SIGSTKFLT and the real-time signals SIGRTMIN to
// SIGRTMAX. Left out: the faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS),
// which say the program itself went wrong and must end it there, with its core; SIGPIPE and
// SIGXFSZ, which the programs ignore so that the write fails instead (EPIPE, EFBIG); and the
// signals that stop the process (SIGTSTP, SIGTTIN, SIGTTOU) or do nothing by default.
// Windows: SIGINT and SIGTERM, the ones its C runtime raises.
std::vector<int> stopSignalNumbers();

// Has each of them call handler with its number. The first signal puts the default back, so that
// a second one ends a program that does not end by itself (one that waits on something stuck) at
// once. On POSIX a signal that was ignored when the program started stays ignored: nohup starts
// a program with SIGHUP ignored so that it outlives its terminal, a shell a background job with
// SIGINT and SIGQUIT ignored so that ^C leaves it running.
void catchStopSignalsWith(void (*handler)(int));
