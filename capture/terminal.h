// The standard streams: a placeholder for one that is closed, whether they are terminals (a
// console on Windows), and how wide one is.
#pragma once

// Puts a placeholder that takes no writes on each standard stream that was closed at start
// (qavel-capture >&-), so that no port or file opened later gets its number, and with it the
// raw video or the progress lines. A write to it fails (EBADF), as to the closed stream. POSIX
// only: Windows handles are not numbered from 0.
void holdClosedStandardStreams();

bool standardErrorIsTerminal();
bool standardOutputIsTerminal();

// The columns of the terminal standard error shows on now (it may be resized at any time); 0
// when that is not known.
unsigned standardErrorColumns();
