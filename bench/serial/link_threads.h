// The link's own threads and their CPU time, read from /proc, for the serial benchmarks.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// The ids of this process's threads.
inline std::vector<int> threadIds() {
  std::vector<int> ids;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') ids.push_back(std::atoi(entry->d_name));
    }
    ::closedir(dir);
  }
  return ids;
}

// The threads started since before was taken: the link's worker and its port's I/O thread.
inline std::vector<int> threadsSince(const std::vector<int>& before) {
  std::vector<int> started;
  for (int tid : threadIds()) {
    if (std::find(before.begin(), before.end(), tid) == before.end()) started.push_back(tid);
  }
  return started;
}

// CPU time of one thread in nanoseconds (schedstat).
inline double cpuNanoseconds(int tid) {
  std::ifstream schedstat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double ns = -1;
  schedstat >> ns;
  return ns;
}

}  // namespace bench
