#include "common/standard_streams.h"

#ifdef _WIN32
void holdClosedStandardStreams() {}
#else
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

void holdClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened for reading only, it takes the lowest free number: this one.
    const int placeholder = ::open("/dev/null", O_RDONLY);
    if (placeholder != fd && placeholder >= 0) ::close(placeholder);
  }
}
#endif
