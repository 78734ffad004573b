// --record OUTPUT: every frame seen whole that the window shows also goes to one of the capture's
// outputs (recording/frame_output.h: an animated GIF, a picture replaced each frame, a numbered
// series, raw video on standard output), written on the serial worker once the frame's pixels are
// in the window surface, while the main thread updates the window. The decoder waits meanwhile,
// so the store is the frame throughout, and the bytes that follow wait in the port's queue, as
// in qavel-capture.
//
// The frame the device is sending when the port opens is joined in the middle: the window draws
// it, the recording leaves it out (frameSeenWhole). An output that fails later says so in one line
// on standard error and takes nothing more, while the window goes on. At the end, after the
// worker has stopped, the output is completed (a GIF gets its last frame and takes its name):
// after Escape, a window close, a stop signal, a lost display or a failed snapshot alike, since
// each ends through exit. When the line ends (unplugged) the recording stays open, so that it
// goes on when the port is opened again.
#pragma once

#include <atomic>
#include <chrono>

#include "recording/output_name.h"

// True from startRecording until the output has failed or the viewer is ending: read by
// presentFrame for each frame (a plain viewer pays one load).
extern std::atomic<bool> recordingFrames;

// Start-up, after SDL_Init and before the window opens: makes the output and checks that it can be
// written (a GIF begins here), or ends the viewer with status 1 and one line on standard error,
// "qavel-viewer: cannot write OUTPUT: REASON". Registers the output's completion with atexit, to
// run once the link has been stopped: call it before atexit(stopLinkAtExit).
void startRecording(const OutputName& output);

// The serial worker, in presentFrame, after the main thread has drawn a frame seen whole (the
// store is that frame until presentFrame returns). arrived: when its terminator was taken.
void recordShownFrame(std::chrono::steady_clock::time_point arrived);

// Main thread, as the viewer ends and before the link is stopped: nothing more is recorded, and a
// frame that waits on a reader that takes nothing (raw video into a pipe nobody reads) gives up,
// so that stopping the link cannot wait for it. Also registered with atexit after stopLinkAtExit,
// so that it runs first on every way out through exit.
void abandonRecording();
