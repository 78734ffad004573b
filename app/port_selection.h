// Choosing the port and running the one serial link of a run.
#pragma once

#include <cstdint>
#include <string>

class SerialLink;

// In a namespace of their own: a global `link` would be the C library's link(2) on POSIX.
namespace app {
extern SerialLink* link;  // the one link of a run; main thread only
extern char portName[5];  // "COM0" until the first digit key makes it COM1 to COM8
// The port opened at start (--port) as the caption names it; empty when a digit chose.
extern std::string namedPort;
}  // namespace app

// The port the caption names: namedPort when one was opened at start, else portName.
const char* shownPortName();

// The first call of a run creates the link, wires it to the decoder and the caption, and opens
// COM1 to COM8 (n above 8 gives COM8). Every later call does nothing. A port that cannot be
// opened leaves the prompt in the caption and says why in one line on standard error:
//   qavel-viewer: cannot open COM4 (/dev/ttyUSB0): Permission denied; add yourself to ...
void selectPort(std::int8_t n);

// The port named at start (--port), in place of the first digit key: opens linkName (a name for
// SerialLink::open, or a USB identity, looked up now: ports/port_argument.h) and the caption, or
// the message of a failed open, names shownName. Returns whether the port is open; open or not, the
// digit keys do nothing from then on, as after a first digit key.
bool selectNamedPort(const char* linkName, const char* shownName);

// --reconnect (app/reconnection.h): whether the run's link exists and no worker runs on it (its
// open failed, or its line ended).
bool linkIsDown();

// --reconnect: opens the run's link again, on linkName (the port's name resolved anew), once no
// worker runs on it; says nothing either way. True when it is open: its worker sets the port's
// caption, and the frame decoder starts afresh.
bool reopenLink(const char* linkName);

// Stops the link and releases it once its worker has ended. While it waits it keeps serving the
// worker's hand-overs (frames, captions), so the worker's last caption change is applied first.
void closeLink();

// Registered with atexit after SDL_Quit, so it runs before SDL shuts down, on every way out
// through exit (Escape, a failed snapshot, a lost X server): refuses every hand-over from then on,
// so nothing reaches SDL, and stops a running link, which closes the port.
void stopLinkAtExit();

// For tests: back to the start of a run (closes any link first).
void resetPortSelectionForTest();
