/*
 * Writes the last frame seen whole to a new PNG in the chosen folder, named after the local time.
 * startKeepingSnapshots must run first: it sets the folder and flag that keepShownFrame reads and
 * starts the holding of frames. keepShownFrame passes the frame and the current time to
 * keepSnapshot, which tries one name after another until createNewFile takes one. A failure comes
 * back as text for one line on standard error.
 */
#include "app/kept_snapshots.h"

#include <cstdio>
#include <ctime>

#include "app/shown_window.h"
#include "common/printable_text.h"
#include "common/stderr_lines.h"
#include "files/file_output.h"
#include "files/temporary_file.h"
#include "pictures/png_writer.h"
#include "protocol/frame_store.h"

namespace {

// Names tried for one millisecond. Two Spaces a millisecond apart are as quick as a keyboard
// gets; more names taken than this is something else filling the folder.
constexpr unsigned kNamesPerMillisecond = 1000;

bool keepingSnapshots = false;
std::string keptFolder;
// Main thread only: the frame Space keeps, taken from the window's.
FrameStore keptFrame;

bool toLocalTime(std::time_t seconds, std::tm& local) {
#ifdef _WIN32
  return localtime_s(&local, &seconds) == 0;
#else
  return localtime_r(&seconds, &local) != nullptr;
#endif
}

std::string inFolder(const std::string& folder, const std::string& name) {
  // An empty folder counts as ending in a slash, so the bare name results, relative to the working
  // folder, rather than a path at the root.
  const char last = folder.empty() ? '/' : folder.back();
#ifdef _WIN32
  // "D:" is the working folder of drive D, not its root.
  if (last == '\\' || last == '/' || last == ':') return folder + name;
  return folder + '\\' + name;
#else
  if (last == '/') return folder + name;
  return folder + '/' + name;
#endif
}

}  // namespace

std::string keptSnapshotName(SnapshotTime when, unsigned attempt) {
  const long long sinceEpoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  long long seconds = sinceEpoch / 1000;
  int millisecond = static_cast<int>(sinceEpoch % 1000);
  // For example, -1 ms divides into 0 s and -1 ms, which becomes -1 s and 999 ms.
  if (millisecond < 0) {  // before 1970: the division went towards zero
    millisecond += 1000;
    --seconds;
  }
  std::tm local{};
  // A time that cannot be converted still gives a usable name: the zeroed fields print as
  // 19000100-000000, and the milliseconds are kept.
  if (!toLocalTime(static_cast<std::time_t>(seconds), local)) local = std::tm{};
  char name[96];
  std::snprintf(name, sizeof name, "qavel-%04d%02d%02d-%02d%02d%02d-%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                millisecond);
  std::string text = name;
  if (attempt >= 2) text += "-" + std::to_string(attempt);
  return text + ".png";
}

bool keepSnapshot(const std::string& folder, const FrameStore& frame, SnapshotTime when,
                  std::string& kept, std::string& error) {
  const ContentWriter png = [&frame](ByteSink& sink) { writePng(sink, frame); };
  for (unsigned attempt = 1; attempt <= kNamesPerMillisecond; ++attempt) {
    const std::string path = inFolder(folder, keptSnapshotName(when, attempt));
    int code = 0;
    switch (createNewFile(path.c_str(), png, &code)) {
      case SaveResult::kSaved:
        kept = path;
        return true;
      case SaveResult::kExists:
        // Goes on with the for loop: only a taken name leads to another attempt, while any other
        // failure ends the search at once.
        continue;
      case SaveResult::kFailed:
        // A code still at 0 means no file error was reported, which leaves the encoder as the
        // cause.
        error = code != 0 ? fileErrorText(code) : std::string("the PNG encoder failed");
        return false;
    }
  }
  error = "all " + std::to_string(kNamesPerMillisecond) + " names for " +
          keptSnapshotName(when, 1) + " are taken";
  return false;
}

void startKeepingSnapshots(const std::string& folder) {
  keptFolder = folder;
  keepingSnapshots = true;
  startHoldingShownWindow();
}

void keepShownFrame() {
  if (!keepingSnapshots) return;
  lastWholeFrame(keptFrame);
  std::string kept;
  std::string error;
  if (keepSnapshot(keptFolder, keptFrame, std::chrono::system_clock::now(), kept, error)) return;
  sayOnStderr(StderrText::kError, "qavel-viewer: cannot keep the snapshot in " +
                                      printableText(keptFolder) + ": " + error + "\n");
}
