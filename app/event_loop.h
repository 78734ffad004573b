// The viewer's event loop.
#pragma once

// Polls without pause, serving the worker's hand-overs between polls, until Escape (returns 0,
// the link keeps running until the exit handlers stop it) or a window close (stops the link,
// returns 0).
int runEventLoop();
