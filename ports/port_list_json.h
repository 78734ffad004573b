// --list --json: the port list as one JSON document for scripts, in the schema of
// docs/port-list.schema.json (its fields are told in docs/serial-ports-on-linux.md).
#pragma once

#include <string>

#include "ports/port_listing.h"

// The document, ending in a newline. Text that is no UTF-8 (a device's strings may be any
// bytes) has each bad byte replaced by U+FFFD.
std::string portListJson(const PortListing& listing);
