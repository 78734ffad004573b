// Snapshot of the frame store as "qavel_screen.bmp", an uncompressed 24-bit BMP.
#pragma once

// Writes the file; on any failure ends the process with status 1 and no message.
void saveSnapshot();
