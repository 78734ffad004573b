// The viewer's event loop.
#pragma once

// Catches the stop signals of common/stop_signal_list.h (SIGINT, SIGTERM, SIGHUP, SIGQUIT, ...;
// SIGINT and SIGTERM on Windows). Called before SDL_Init, so that SDL keeps these handlers rather
// than installing its own. Until stopSignalsEndTheLoop, such a
// signal ends the viewer at once with status 128 + its number; from then on the first asks the
// event loop to end, and a second ends the viewer at once (by the signal).
void catchStopSignals();

// Once the window is up, before any port is opened: stop signals end the event loop.
void stopSignalsEndTheLoop();

// --low-cpu: between events the loop sleeps (app/main_wait.h) until SDL has an event, the worker
// hands something over, a stop signal comes or --reconnect's next look is due. Call before
// catchStopSignals.
void sleepBetweenEvents();

// Polls without pause (or sleeps between events, sleepBetweenEvents), serving the worker's
// hand-overs between polls and repainting the window from its surface on an expose event, until
// Escape (returns 0, the link keeps running until the exit handlers stop it), a window close (stops
// the link, returns 0) or a caught stop signal (stops the link as a window close does, returns 128
// + the signal's number).
int runEventLoop();
