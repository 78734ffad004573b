// The viewer's snapshot on Space, "qavel_screen.bmp" in the working directory
// (pictures/snapshot.h): one that cannot be written ends the viewer with status 1 and no message.
#pragma once

// Copies the store under its lock and writes the copy.
void saveSnapshot();

// Writes the copy that takeSnapshot took, for a Space that does more in between.
void saveTakenSnapshot();
