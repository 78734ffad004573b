// Asking an X server for a connection, to tell why SDL could not have one.
#pragma once

#include <string>

struct XServerAnswer {
  bool answered = false;  // it let us in
  std::string refusal;    // what it said when it refused, one line; "" when it said nothing
};

// Connects to the X server of display (DISPLAY's value) through libxcb, loaded for the purpose,
// and disconnects again. Where libxcb is missing, and on Windows, the server gives no answer.
XServerAnswer probeXServer(const char* display);
