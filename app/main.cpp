// The Qavel viewer: shows the screen of a Qavel handheld on a serial port, live, in a
// 320 x 240 window (or a multiple of it, --scale; or one of any size, --resizable, --fullscreen),
// and saves it as "qavel_screen.bmp" on Space (with --snapshot-dir also keeping a PNG of the frame
// shown, under a name of its own); --record writes every frame shown to a file as well.
#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/captions.h"
#include "app/display_loss.h"
#include "app/event_loop.h"
#include "app/frame_recording.h"
#include "app/kept_snapshots.h"
#include "app/key_repeat.h"
#include "app/main_thread_calls.h"
#include "app/options.h"
#include "app/port_selection.h"
#include "app/present_frame.h"
#include "app/reconnection.h"
#include "app/video_start.h"
#include "app/window_fit.h"
#include "common/standard_streams.h"
#include "protocol/frame_store.h"

int main(int argc, char* argv[]) {
  // Else the port would take a closed stream's number, and the messages would go to the device.
  holdClosedStandardStreams();
  // --help, --version and bad options end here, before SDL: they need no display.
  ViewerOptions options;
  const int optionsStatus = takeViewerOptions(argc, argv, options);
  if (optionsStatus >= 0) return optionsStatus;
  adoptMainThread();
  // The wake-up exists before the stop signals' handler may use it.
  if (options.lowCpu) sleepBetweenEvents();
  if (options.reconnect) reconnectToPorts(options.portTyped);
  catchStopSignals();
#ifdef SIGXFSZ
  // A snapshot over the file size limit (ulimit -f) then fails as on a full disk: status 1 with
  // nothing left behind and the port given back, where the signal would kill the viewer at once.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef SIGPIPE
  // An X server that goes away while a request is being written to its socket: the write then
  // fails (EPIPE) and the display loss ends the viewer with status 1, where the signal would kill
  // it (seen once in a few hundred losses while frames streamed).
  std::signal(SIGPIPE, SIG_IGN);
#endif

  startVideo();
  std::atexit(quitSdlAtExit);
  if (options.recording) {
    // Before the window: an output that cannot be written ends the viewer here. From now on a
    // file may be open, so a stop signal ends the viewer in order, through the loop.
    startRecording(options.record);
    stopSignalsEndTheLoop();
  }
  // Handlers run last-first: this one stops the link before SDL_Quit (and before the recording
  // is completed), on every way out.
  std::atexit(stopLinkAtExit);
  if (options.recording) std::atexit(abandonRecording);

  screenScale = options.scale;
  if (options.resizable || options.fullscreen) {
    screen = openFittingWindow(options.scale, options.fullscreen);
  } else {
    screen = SDL_SetVideoMode(kScreenWidth * screenScale, kScreenHeight * screenScale, 32,
                              SDL_SWSURFACE);
  }
  if (screen == nullptr) {
    // Kept word for word, the placeholder-like words too: users and scripts know this line.
    std::fprintf(stderr, "Unable to set X_ResolutionxY_Resolution video: %s\n", SDL_GetError());
    std::exit(1);
  }
  watchForDisplayLoss();
  askForPressOnlyKeyRepeat();
  stopSignalsEndTheLoop();
  setPromptCaptionNow();
  clearFrameStore();
  if (!options.snapshotDir.empty()) startKeepingSnapshots(options.snapshotDir);
  // A port that cannot be opened says why on standard error, as a digit key's does.
  if (!options.portLink.empty())
    selectNamedPort(options.portLink.c_str(), options.portShown.c_str());

  return runEventLoop();
}
