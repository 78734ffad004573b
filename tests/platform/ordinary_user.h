// Running a step as an ordinary user: the tests run as root, who passes permissions and TIOCEXCL,
// but a user of the viewer does not.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform_test {

// Runs step in a child process as the user nobody (as this process's own user when that is not
// root) and returns step's result, 0 to 255; -1 when the child did not end normally. The child
// makes no more than the system calls step makes.
template <class Step>
int asOrdinaryUser(Step step) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(255);
    }
    ::_exit(step() & 0xff);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace platform_test
