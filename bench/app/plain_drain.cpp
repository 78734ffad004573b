// The plain reader that the viewer's drain benchmark (drain_bench.py) sets beside the viewer:
// it opens the line's end as the viewer would, raw, and drains a given number of bytes with
// 64 KiB read() calls, doing nothing with them.
//
//   viewer_plain_drain PATH BYTES
//
// Prints "ready" once the line is open and "done" once BYTES bytes have arrived; the benchmark
// times the stream from its first write to "done", as it times the viewer to the last frame's
// pixels.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PATH BYTES\n", argv[0]);
    return 2;
  }
  const int fd = open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) {
    std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  const long long wanted = std::atoll(argv[2]);
  std::printf("ready\n");
  std::fflush(stdout);

  static char buffer[65536];
  long long got = 0;
  while (got < wanted) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      std::fprintf(stderr, "read after %lld bytes: %s\n", got,
                   n < 0 ? std::strerror(errno) : "end");
      return 1;
    }
    got += n;
  }
  std::printf("done\n");
  std::fflush(stdout);
  close(fd);
  return 0;
}
