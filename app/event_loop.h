// The viewer's event loop.
#pragma once

// Makes SIGINT, SIGTERM and SIGHUP (where the system has it) ask the event loop to end. Called
// before SDL_Init, so that SDL keeps these handlers rather than installing its own.
void catchStopSignals();

// Polls without pause, serving the worker's hand-overs between polls and repainting the window
// from its surface on an expose event, until Escape (returns 0,
// the link keeps running until the exit handlers stop it), a window close (stops the link,
// returns 0) or a caught stop signal (stops the link as a window close does, returns 128 + the
// signal's number).
int runEventLoop();
