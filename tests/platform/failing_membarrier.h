// Running a step where membarrier(2) fails, as under a sandbox's seccomp filter: the process-wide
// barriers of the stand-in and of the frame store's guard must then fall back to fences of their
// own.
#pragma once

#include <linux/filter.h>
#include <linux/membarrier.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ostream>

namespace platform_test {

// What the filter refuses: every membarrier call, or only the one command.
struct MembarrierRefusal {
  const char* name;
  int command;  // -1: all of them
  int error;    // the errno the call fails with
};

inline void PrintTo(const MembarrierRefusal& refusal, std::ostream* os) { *os << refusal.name; }

// Runs step in a child process whose membarrier calls fail as refusal says, and returns step's
// result (0 or 1); -1 when the filter could not be installed or the child did not end normally.
template <class Step>
int withMembarrierRefused(const MembarrierRefusal& refusal, Step step) {
  const pid_t child = ::fork();
  if (child == 0) {
    const unsigned refused = SECCOMP_RET_ERRNO | (unsigned(refusal.error) & SECCOMP_RET_DATA);
    sock_filter all[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_membarrier, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refused),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_filter one[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_membarrier, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, unsigned(refusal.command), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refused),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{};
    if (refusal.command < 0) {
      program = {sizeof all / sizeof all[0], all};
    } else {
      program = {sizeof one / sizeof one[0], one};
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      ::_exit(255);
    }
    ::_exit(step() ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// The refusals the barriers must survive: the call missing or forbidden altogether, and a filter
// that lets the query and the registration through but refuses the barrier itself.
inline const MembarrierRefusal kMembarrierRefusals[] = {
    {"AllForbidden", -1, EPERM},
    {"AllMissing", -1, ENOSYS},
    {"BarrierForbidden", MEMBARRIER_CMD_PRIVATE_EXPEDITED, EPERM},
    {"BarrierMissing", MEMBARRIER_CMD_PRIVATE_EXPEDITED, ENOSYS},
};

}  // namespace platform_test
