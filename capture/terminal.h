// The standard streams: whether they are terminals (a console on Windows), and how wide one is.
// A placeholder for one that is closed: common/standard_streams.h.
#pragma once

bool standardErrorIsTerminal();
bool standardOutputIsTerminal();

// The columns of the terminal standard error shows on now (it may be resized at any time); 0
// when that is not known.
unsigned standardErrorColumns();
