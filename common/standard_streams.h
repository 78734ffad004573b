// A standard stream closed at start (a program run with >&- or 2>&-) keeps its number held.
#pragma once

// Puts a placeholder that takes no writes on each standard stream that was closed at start, so
// that no port or file opened later gets its number, and with it what the program writes there:
// messages sent down the line to the device, raw video or progress lines into a picture. A write
// to it fails (EBADF), as to the closed stream. POSIX only: Windows handles are not numbered
// from 0.
void holdClosedStandardStreams();
