#include "app/event_loop.h"

#include <SDL.h>

#include <atomic>
#include <cstdlib>

#include "app/frame_recording.h"
#include "app/kept_snapshots.h"
#include "app/key_table.h"
#include "app/main_thread_calls.h"
#include "app/main_wait.h"
#include "app/main_wake.h"
#include "app/port_selection.h"
#include "app/present_frame.h"
#include "app/reconnection.h"
#include "app/snapshot.h"
#include "app/window_fit.h"
#include "common/stop_signal_list.h"
#include "pictures/snapshot.h"

namespace {

// The number of the signal that asked the viewer to end, 0 until one has. Lock-free, so that the
// handler may store it.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may store it");

// Until the window is up, a stop signal ends the viewer at once: nothing is open yet that would
// need giving back, and SDL's start can wait for ever on an X server that does not answer (one
// that is stopped, or a forwarded display whose connection has hung).
std::atomic<bool> loopStops{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler reads it");

void noteStopSignal(int number) {
  if (!loopStops.load(std::memory_order_relaxed)) std::_Exit(128 + number);
  stopSignal.store(number, std::memory_order_relaxed);
  wakeMainWait();  // --low-cpu: the loop may be asleep
}

bool sleeps = false;  // --low-cpu

// How the video driver in use numbers the keys of the number row.
NumberRowCodes numberRowOfThisDriver() {
  char name[32] = "";
  return numberRowCodesOf(SDL_VideoDriverName(name, sizeof name));
}

// An expose event: the window shows again what the surface holds, the last frame drawn (black
// before any). Classic SDL repaints a covered window by itself and sends none; sdl12-compat only
// sends the event, and leaves the window blank until the program updates it.
void repaintWindow() {
  if (screen != nullptr) SDL_UpdateRect(screen, 0, 0, 0, 0);
}

}  // namespace

void catchStopSignals() {
  // The first signal asks the loop to end; a second ends a viewer that does not end by itself
  // (a window update that waits on an X server that no longer answers) at once.
  catchStopSignalsWith(noteStopSignal);
}

void sleepBetweenEvents() { sleeps = openMainWake(); }

void stopSignalsEndTheLoop() { loopStops.store(true, std::memory_order_relaxed); }

int runEventLoop() {
  const NumberRowCodes numberRow = numberRowOfThisDriver();
  if (sleeps) prepareMainWait();
  KeysDown keysDown;
  SDL_Event event;
  for (;;) {
    if (const int number = stopSignal.load(std::memory_order_relaxed)) {
      abandonRecording();
      closeLink();
      return 128 + number;
    }
    serveMainThreadCalls();
    serveReconnection();
    if (!SDL_PollEvent(&event)) {
      if (sleeps) waitForMainWork(reconnectionDelay(), reconnectionWatchFd());
      continue;
    }
    if (event.type == SDL_QUIT) {
      abandonRecording();
      closeLink();
      return 0;
    }
    if (event.type == SDL_VIDEOEXPOSE) {
      repaintWindow();
      continue;
    }
    if (event.type == SDL_VIDEORESIZE) {  // --resizable only
      fitWindowTo(event.resize.w, event.resize.h);
      continue;
    }
    if (event.type == SDL_KEYDOWN) {
      keysDown.press(event.key.keysym.sym, event.key.keysym.scancode);
      continue;
    }
    if (event.type != SDL_KEYUP ||
        !keysDown.release(event.key.keysym.sym, &event.key.keysym.scancode)) {
      continue;
    }
    const KeyCommand command =
        commandForKey(event.key.keysym.sym, event.key.keysym.scancode, numberRow);
    switch (command.action) {
      case KeyAction::Quit:
        return 0;
      case KeyAction::SelectPort:
        selectPort(command.port);
        break;
      case KeyAction::Snapshot:
        // The PNG first: a BMP that cannot be written ends the viewer.
        takeSnapshot();
        keepShownFrame();
        saveTakenSnapshot();
        break;
      case KeyAction::None:
        break;
    }
  }
}
