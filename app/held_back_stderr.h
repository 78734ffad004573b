// What libraries write to standard error while SDL tries its video drivers.
#pragma once

#include <string>

// From construction until release(), whatever the process writes to standard error goes into a
// private file instead: the file descriptor 2 itself, so that also what libraries write there
// with write(2) is held back (libxcb writes an X server's refusal that way, and libwayland
// complains about a missing XDG_RUNTIME_DIR). On Windows it holds nothing back.
class HeldBackStderr {
 public:
  HeldBackStderr();
  ~HeldBackStderr();  // puts standard error back, dropping what was held
  HeldBackStderr(const HeldBackStderr&) = delete;
  HeldBackStderr& operator=(const HeldBackStderr&) = delete;

  // Puts standard error back and returns what was written meanwhile (at most 64 KiB of it).
  std::string release();

 private:
  int saved_ = -1;  // the real standard error while it is held back
  int file_ = -1;   // where it goes meanwhile
};
