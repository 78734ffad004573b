// Snapshot of the frame store as "qavel_screen.bmp", an uncompressed 24-bit BMP.
#pragma once

struct FrameStore;

// Writes frame as a BMP to path, replacing the file there once every byte is written and the
// file closed (files/file_output.h). On failure an earlier file at path is left as it was, no
// temporary stays behind, and the result is false.
bool writeSnapshotFile(const FrameStore& frame, const char* path);

// Main thread, on Space: copies the store under its lock and writes the copy to
// "qavel_screen.bmp" in the working directory. On any failure ends the process with status 1
// and no message.
void saveSnapshot();

// The same in two steps, for a Space that does more in between (keeps a PNG that a failure to
// write the BMP would lose): the copy is taken at the key, written after.
void takeSnapshot();
void writeTakenSnapshot();
