// Held keys under X: their autorepeat must not look like releases, on which commands act.
#pragma once

// After the window has opened, main thread: asks the X server to send a held key's autorepeat as
// presses alone. Otherwise X sends release and press pairs; classic SDL drops a pair only when
// the press has already arrived with the release, and lets the others through as a release
// followed by a new press, so that a held Space would keep a snapshot every few seconds. SDL2,
// under sdl12-compat, asks for the same itself. Where SDL uses no X server, and on Windows
// (whose autorepeat sends presses alone), it does nothing.
void askForPressOnlyKeyRepeat();
