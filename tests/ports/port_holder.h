// Another program that holds a device open, as the serial tests need one: a child process that
// opens the device, optionally takes its flock, and keeps it until the test is done with it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace serial_test {

class PortHolder {
 public:
  enum class Hold { Open, Flock };

  PortHolder(const std::string& path, Hold hold) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      const bool held = fd >= 0 && (hold != Hold::Flock || ::flock(fd, LOCK_EX | LOCK_NB) == 0);
      const char answer = held ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 'n';
    if (pid_ < 0 || ::read(ready[0], &answer, 1) != 1 || answer != 'y') std::abort();
    ::close(ready[0]);
  }
  ~PortHolder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace serial_test
