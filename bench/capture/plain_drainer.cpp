// The baseline of bench/capture/drain_bench.py: reads COUNT bytes from a tty in 64 KiB reads, as
// fast as they come, and ends.   capture_plain_drainer PATH COUNT
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int fd = ::open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) return 1;
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  long long left = std::atoll(argv[2]);
  static char buffer[65536];
  while (left > 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return 1;
    left -= n;
  }
  return 0;
}
