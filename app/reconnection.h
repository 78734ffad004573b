// --reconnect: when the port's line ends (the device unplugged, reset or hung up), or the port
// does not open, the viewer keeps its window and last frame, says in the caption that it waits for
// the device, and opens the same port again as soon as it is back. Each look resolves the port's
// name anew (ports/port_argument.h): a COMn mapping, a path, a by-id link that now leads to another
// node. The one link of the run is opened again; while it waits no worker runs and the port (and
// its lock) is free. Main thread only.
#pragma once

#include <string>

// At start, before any port is opened: a port whose line ends is waited for from now on. port is
// the --port text as the user typed it, resolved again at every look; "" for a port a digit
// chooses (COMn).
void reconnectToPorts(const std::string& port);

// Whether --reconnect is on.
bool reconnecting();

// Each turn of the event loop: once the link is down (app/port_selection.h), looks for the port
// at once when the line ran for a while, then every kLookEvery and whenever the watched folders
// change, and opens it again when it is back.
void serveReconnection();

// How long, in ms, until serveReconnection next wants to look: -1 while no look is due.
int reconnectionDelay();

// Readable when a watched folder has changed while the viewer waits; -1 otherwise.
int reconnectionWatchFd();

// For tests: back to the start of a run (off).
void resetReconnectionForTest();
