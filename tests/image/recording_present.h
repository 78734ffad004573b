#pragma once

#include <vector>

#include "stream_helpers.h"

// Every frame presented since the test began, as the store held it at its terminator.
extern std::vector<Frame> presentedFrames;
