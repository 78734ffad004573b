// A pseudo-terminal for the serial tests: the test holds the device's end (the master), the code
// under test opens the other end by name, as it would a serial port.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/serial/test_support.h"

namespace serial_test {

class PtyPair {
 public:
  // keepSlave: the test keeps its own descriptor of the port's end, for instance to fill the
  // buffer towards the device.
  explicit PtyPair(bool keepSlave = false) {
    char name[128] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) std::abort();
    path_ = name;
    if (!keepSlave) {
      ::close(slave_);
      slave_ = -1;
    }
  }
  ~PtyPair() {
    closeMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& path() const { return path_; }

  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  // Writes all of data to the device's end (blocking).
  void send(const std::uint8_t* data, std::size_t size) const {
    while (size > 0) {
      ssize_t n = ::write(master_, data, size);
      if (n <= 0) std::abort();
      data += n;
      size -= std::size_t(n);
    }
  }
  void send(const std::vector<std::uint8_t>& data) const { send(data.data(), data.size()); }

  // Writes data to the device's end until all is written or quit is set; for senders that
  // may outlive the port's reader. Returns the count written.
  std::size_t sendUntil(const std::uint8_t* data, std::size_t size,
                        const std::atomic<bool>& quit) const {
    const int flags = ::fcntl(master_, F_GETFL);
    ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    std::size_t done = 0;
    while (done < size && !quit.load()) {
      pollfd fd{master_, POLLOUT, 0};
      if (::poll(&fd, 1, 20) <= 0) continue;  // looks at quit now and then
      ssize_t n = ::write(master_, data + done, size - done);
      if (n > 0) done += std::size_t(n);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    ::fcntl(master_, F_SETFL, flags);
    return done;
  }
  void send(std::uint8_t byte) const { send(&byte, 1); }

  // Reads exactly size bytes that the port's end has sent (blocking).
  std::vector<std::uint8_t> receive(std::size_t size) const {
    std::vector<std::uint8_t> data(size);
    std::size_t got = 0;
    while (got < size) {
      ssize_t n = ::read(master_, data.data() + got, size - got);
      if (n <= 0) std::abort();
      got += std::size_t(n);
    }
    return data;
  }

  // Bytes the device has sent that are still in the kernel's tty buffer (needs keepSlave).
  int pendingTowardsPort() const {
    int n = 0;
    return slave_ >= 0 && ::ioctl(slave_, FIONREAD, &n) == 0 ? n : -1;
  }

  // Bytes the port's end has sent that the device has not read yet.
  int pendingTowardsDevice() const {
    int n = 0;
    return ::ioctl(master_, FIONREAD, &n) == 0 ? n : -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Makes COMn name this pty for as long as it lives (through QAVEL_COMn).
class ComMapping {
 public:
  ComMapping(const PtyPair& pty) : ComMapping(pty, next()) {}
  // A chosen COM number, for code that picks its port by number (the viewer's COM1-COM8).
  ComMapping(const PtyPair& pty, unsigned number) : number_(number) {
    name_ = "COM" + std::to_string(number_);
    variable_ = "QAVEL_" + name_;
    ::setenv(variable_.c_str(), pty.path().c_str(), 1);
  }
  ~ComMapping() { ::unsetenv(variable_.c_str()); }
  ComMapping(const ComMapping&) = delete;
  ComMapping& operator=(const ComMapping&) = delete;

  const char* name() const { return name_.c_str(); }

 private:
  // COM numbers well above any real port of a test machine.
  static unsigned next() {
    static std::atomic<unsigned> counter{0};
    return 150 + counter.fetch_add(1) % 100;
  }
  unsigned number_;
  std::string name_;
  std::string variable_;
};

}  // namespace serial_test
