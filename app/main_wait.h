// The main thread's sleep between events (--low-cpu), in place of the busy poll: until SDL may
// have an event, a wake-up comes (app/main_wake.h), a watched descriptor turns readable, or a
// time-out ends.
#pragma once

// After the window has opened, main thread: finds what SDL's events come through (the X
// connection; on Windows the thread's message queue).
void prepareMainWait();

// Main thread, once SDL_PollEvent has found no event: sleeps for at most timeoutMs (none when
// negative), and takes the wake-up that ended the sleep. watchFd, when not -1, is watched too
// (POSIX). May return early: the caller looks at everything again either way.
//
// On X it flushes what SDL has written, returns at once when Xlib has read an event SDL has not
// taken yet, and otherwise poll()s the X connection; where SDL uses no X connection, or keeps
// work of its own for later (SDL2 under sdl12-compat delays focus changes by 200 ms), it sleeps
// for short spells only.
void waitForMainWork(int timeoutMs, int watchFd = -1);
