// The serial ports of this computer as the programs list them: what each COM name stands for,
// and whether it can be opened now, found without opening any (an open raises a real port's
// modem lines, which resets boards that wire DTR to their reset, and empties its buffers under
// another program that is reading it). The facts only; their text is the caller's.
#pragma once

#include <string>
#include <vector>

#include "serial/win32_api.h"

enum class PortState {
  NoDevice,  // the name stands for nothing here
  Opens,     // it can be opened now
  Refused,   // an open would fail now, with error
  Present    // it is there (Windows, where whether it is free shows only to an open)
};

struct ListedPort {
  std::string name;    // "COM1"
  std::string device;  // what it stands for: a path here, on Windows the system's name for the
                       // device ("\Device\Serial0"); "" when none
  PortState state = PortState::NoDevice;
  DWORD error = 0;  // Refused: the error an open would give, for openFailureReason
};

// COM1 to COM<last>, in order. On Linux each name's device as an open would find it, told apart
// by its path, permissions, lock file and flock; on Windows the ports in the system's own record
// of them (the registry's SERIALCOMM map).
std::vector<ListedPort> listPorts(unsigned last = 8);
