// Snapshots kept with --snapshot-dir: each Space, before qavel_screen.bmp, also writes a palette
// PNG of the frame the window shows into the folder the user named, under a name of its own (the
// local date and time with milliseconds) that never replaces a file.
//
// What the window shows is the last complete frame, while the store holds the next one half
// received (a full frame takes 7 s on the line): Space writes the last frame seen whole as the
// window holds it (app/shown_window.h), never the store. A frame that the viewer joined in the
// middle, as the port opened, is drawn but not kept: the PNG is always a frame seen whole.
#pragma once

#include <chrono>
#include <string>

struct FrameStore;

using SnapshotTime = std::chrono::system_clock::time_point;

// The file name of a snapshot kept at when, in local time: "qavel-YYYYMMDD-HHMMSS-mmm.png" for the
// first attempt, "qavel-YYYYMMDD-HHMMSS-mmm-N.png" for attempt N from 2 on.
std::string keptSnapshotName(SnapshotTime when, unsigned attempt);

// Writes frame as a PNG into folder under the first of when's names that nothing holds yet, through
// a temporary (files/file_output.h: nothing planted there is followed or replaced). True with kept
// the file's path; false with error the reason in a few words.
bool keepSnapshot(const std::string& folder, const FrameStore& frame, SnapshotTime when,
                  std::string& kept, std::string& error);

// The viewer's side.

// Start-up, before the port is opened: Space keeps a snapshot in folder from now on, and the
// window's frames are held for it. Until a frame has been drawn the window shows 320 x 240 of
// black, and so does the snapshot.
void startKeepingSnapshots(const std::string& folder);

// Main thread, on Space, before qavel_screen.bmp: keeps the last frame seen whole. A snapshot that
// cannot be written is one line on standard error ("qavel-viewer: cannot keep the snapshot in DIR:
// REASON"), and the viewer goes on. Does nothing unless startKeepingSnapshots was called.
void keepShownFrame();
