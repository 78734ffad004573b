// Snapshot of the frame store as "qavel_screen.bmp", an uncompressed 24-bit BMP.
#pragma once

struct FrameStore;

// Writes frame as a BMP to path, replacing the file there once every byte is written and the
// file closed (files/file_output.h). On failure an earlier file at path is left as it was, no
// temporary stays behind, and the result is false.
bool writeSnapshotFile(const FrameStore& frame, const char* path);

// In two steps, for a Space that does more in between (keeps a PNG that a failure to write the
// BMP would lose): takeSnapshot copies the store under its lock, writeTakenSnapshot writes the
// copy to "qavel_screen.bmp" in the working directory, false on any failure (what the viewer
// does then is its own: app/snapshot.h). Main thread only.
void takeSnapshot();
bool writeTakenSnapshot();
