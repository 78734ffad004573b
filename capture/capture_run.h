// One capture: the port opened as the viewer opens it, every frame seen whole handed to the output
// on the link's worker, and the main thread waiting for the end of the run.
#pragma once

#include "capture/options.h"

// The exit statuses.
constexpr int kExitDone = 0;
constexpr int kExitPortFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimedOut = 3;
constexpr int kExitLineEnded = 4;
constexpr int kExitOutputFailed = 5;
constexpr int kExitSignalled = 128;  // + the number of the stop signal

// Runs the capture the options describe and returns its exit status. The run ends at the first
// of: the frames asked for done (0), the port not opening (1), no frame counted for the timeout
// (3), the line's end (4 before the frames asked for, or without a count before any; else 0), an
// output that cannot be written (5), a stop signal (128 + its number: 130 for ^C). Every output
// is complete and in place when it returns.
int runCapture(const CaptureOptions& options);
