// --list: what each of COM1-COM8 stands for here, and whether it can be opened now.
#pragma once

#include <string>
#include <vector>

#include "ports/port_listing.h"

// One line per port, e.g.
//   COM1  /dev/ttyUSB0  can be opened
//   COM2  /dev/ttyS1    cannot be opened: Permission denied; add yourself to the dialout ...
//   COM3  no device     (set QAVEL_COM3 to a device's path to map it)
// and on Windows
//   COM4  \Device\Serial0  present (not opened to check whether it is free)
std::string portListText(const std::vector<ListedPort>& ports);
