// What to do about a device the user may not open: the case told from the device's owner, group
// and mode, and from the user's groups, both this process's and the group database's.
#pragma once

#ifndef _WIN32
#include <string>

#include "serial/win32_api.h"

// The words after "Permission denied" for an open that the device's permissions refused, e.g.
//   ; add yourself to the dialout group: sudo adduser $USER dialout, then log out and in again
//   ; you are in the dialout group, but this session began before you joined it: ...
//   ; only its owner, root, may open it (mode 0600, group root): a udev rule must give it ...
// whole: "Permission denied; ...".
std::string permissionAdvice(const qavel::posix::PortFacts& facts);

// The udev rule that gives the device to group with mode 0660, matched by its USB ids or, for
// another device, its kernel name: SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ... ; "" when
// the device database does not have the device (a pseudo-terminal).
std::string udevRuleFor(const qavel::posix::PortFacts& facts, const std::string& group);
#endif
