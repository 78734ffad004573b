// A made-up device database (tests/support/fake_sysfs.py) that the code under test reads through
// QAVEL_TEST_ROOT for as long as the object lives.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"

class FakeDeviceTree {
 public:
  // nodes: a node's name ("ttyUSB0") and what its node links to (a pty); the other nodes are
  // empty files.
  explicit FakeDeviceTree(const std::map<std::string, std::string>& nodes = {}) {
    std::string command = "/usr/bin/python3 '" QAVEL_FAKE_SYSFS "' '" + root() + "'";
    for (const auto& [name, target] : nodes) command += " '" + name + "=" + target + "'";
    made_ = std::system(command.c_str()) == 0;
    ::chmod(root().c_str(), 0755);  // readable by the ordinary user some tests run as
    ::setenv("QAVEL_TEST_ROOT", root().c_str(), 1);
  }
  ~FakeDeviceTree() { ::unsetenv("QAVEL_TEST_ROOT"); }
  FakeDeviceTree(const FakeDeviceTree&) = delete;
  FakeDeviceTree& operator=(const FakeDeviceTree&) = delete;

  bool made() const { return made_; }
  std::string root() const { return folder_.path.string(); }

 private:
  TempDir folder_;
  bool made_ = false;
};
