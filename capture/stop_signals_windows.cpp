#include <windows.h>

#include <atomic>
#include <csignal>

#include "capture/stop_signals.h"

namespace {

std::atomic<bool> stopAsked{false};
std::atomic<bool> endedInOrder{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
  stopAsked.store(true);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Closing the console, logging off, shutting down: the process ends as soon as this returns,
  // so give the main thread its few seconds to close the GIF and give it its name.
  for (int waited = 0; waited < 4500 && !endedInOrder.load(); waited += 20) Sleep(20);
  return TRUE;
}

}  // namespace

void catchStopSignals() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

int stopSignalNumber() { return stopAsked.load() ? SIGINT : 0; }

StopSignalsHeldOff::StopSignalsHeldOff() : saved_() {}

StopSignalsHeldOff::~StopSignalsHeldOff() {}

void runEndedInOrder() { endedInOrder.store(true); }
