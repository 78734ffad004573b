// The port watch on Windows: nothing is watched; the caller's own looks find the port.
#include "ports/port_watch.h"

PortWatch::PortWatch() = default;
PortWatch::~PortWatch() = default;
void PortWatch::watchFor(const char*) {}
bool PortWatch::takeChanges() { return false; }
