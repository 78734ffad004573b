// Standard error: whether it is a terminal (a console on Windows), and how wide that is. A
// placeholder for one that is closed: common/standard_streams.h.
#pragma once

bool standardErrorIsTerminal();

// The columns of the terminal standard error shows on now (it may be resized at any time); 0
// when that is not known.
unsigned standardErrorColumns();
