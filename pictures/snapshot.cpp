#include "pictures/snapshot.h"

#include "files/file_output.h"
#include "pictures/bmp_writer.h"
#include "protocol/frame_store.h"

namespace {

constexpr char kSnapshotName[] = "qavel_screen.bmp";

FrameStore takenSnapshot;

}  // namespace

bool writeSnapshotFile(const FrameStore& frame, const char* path) {
  return replaceFile(path, [&frame](ByteSink& sink) { writeBmp(sink, frame); });
}

// The decoder is held off only for the copy; the file is written from the copy afterwards.
// Main thread only, so one copy serves every call.
void takeSnapshot() { copyFrameStore(takenSnapshot); }

bool writeTakenSnapshot() { return writeSnapshotFile(takenSnapshot, kSnapshotName); }
