#include "common/stop_signal_list.h"

#include <csignal>

#ifdef _WIN32
std::vector<int> stopSignalNumbers() { return {SIGINT, SIGTERM}; }

void catchStopSignalsWith(void (*handler)(int)) {
  // The C runtime puts the default back before it calls the handler, as SA_RESETHAND does.
  for (int number : stopSignalNumbers()) std::signal(number, handler);
}
#else
#include <signal.h>

std::vector<int> stopSignalNumbers() {
  std::vector<int> numbers = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
                              SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
  // Linux's defaults; SIGPOLL is another name of SIGIO there.
#ifdef SIGIO
  numbers.push_back(SIGIO);
#endif
#ifdef SIGPWR
  numbers.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
  numbers.push_back(SIGSTKFLT);
#endif
#ifdef SIGRTMIN
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) numbers.push_back(number);
#endif
  return numbers;
}

void catchStopSignalsWith(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int number : stopSignalNumbers()) {
    // Ignored from the start: whoever started the program asked for that (nohup, a shell's
    // background job), and it stays so.
    struct sigaction found {};
    if (sigaction(number, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) continue;
    sigaction(number, &action, nullptr);
  }
}
#endif
