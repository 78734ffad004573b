// Running a step as an ordinary user: the tests run as root, who passes permissions and TIOCEXCL,
// but a user of the viewer does not.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

// Runs step, which returns a std::string, as asOrdinaryUser does, and returns that text (empty
// when the child did not end normally).
template <class Step>
std::string textAsOrdinaryUser(Step step) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "";
  const int status = asOrdinaryUser([&] {
    const std::string text = step();
    return ::write(pipeFds[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 1;
  });
  ::close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipeFds[0]);
  return status == 0 ? text : "";
}

}  // namespace platform_test
