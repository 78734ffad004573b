// Serial ports of the POSIX stand-in: CreateFileA, the comm set-up calls and overlapped I/O.
// Each open port has one I/O thread that moves bytes between the tty and the port's input
// queue, the pending reads and the pending writes.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "platform/fault_injection.h"
#include "platform/input_queue.h"
#include "platform/kernel_objects.h"
#include "platform/line_settings.h"
#include "platform/port_names.h"
#include "platform/tty_device.h"

namespace qavel::posix {
namespace {

void storeStatus(OVERLAPPED* overlapped, DWORD status) {
  __atomic_store_n(&overlapped->Internal, ULONG_PTR(status), __ATOMIC_RELEASE);
}

ULONG_PTR loadStatus(const OVERLAPPED* overlapped) {
  return __atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE);
}

// The error a failed read or write of the tty leaves on the port. A pty whose other end has
// closed, and an adapter that has gone, give end of file or EIO.
DWORD errorForErrno(int error) {
  return error == EIO || error == ENXIO || error == ENODEV ? ERROR_BROKEN_PIPE : ERROR_GEN_FAILURE;
}

// A pseudo-terminal (Unix98 slave majors 136-143) has no line.
bool isPseudoTerminal(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  const unsigned deviceMajor = major(info.st_rdev);
  return deviceMajor >= 136 && deviceMajor <= 143;
}

// Sets or clears modem lines; a tty without modem lines (a pty, some adapters) is no failure.
bool setModemLines(int fd, int lines, bool on) {
  if (lines == 0) return true;
  if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

class CommPort final : public KernelObject {
 public:
  static constexpr ObjectKind kKind = ObjectKind::Port;

  CommPort(const TtyDevice& tty, int wakeFd) : KernelObject(kKind), tty_(tty), wakeFd_(wakeFd) {}

  ~CommPort() override {
    giveBackTty(&tty_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  int fd() const { return tty_.fd; }

  bool startIoThread() {
    if (pthread_create(&ioThread_, nullptr, &CommPort::ioMain, this) != 0) return false;
    ioRunning_ = true;
    return true;
  }

  // CloseHandle: the I/O thread ends, whatever is outstanding is aborted, the tty given back.
  void handleClosed() override {
    if (ioRunning_) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
      }
      wakeIoThread();
      pthread_join(ioThread_, nullptr);
      ioRunning_ = false;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Pending& read : reads_) complete(read, ERROR_OPERATION_ABORTED);
      for (Pending& write : writes_) complete(write, ERROR_OPERATION_ABORTED);
      reads_.clear();
      writes_.clear();
    }
    giveBackTty(&tty_);
  }

  // ReadFile. Bytes already claimed from the queue are taken without the lock. This much is
  // inlined into ReadFile (and in Release builds on into the worker), the rest kept out of it:
  // the link keeps 0.80 of a plain reader's rate so, 0.57 without.
  __attribute__((always_inline)) BOOL read(void* buffer, DWORD size, DWORD* bytesRead,
                                           OVERLAPPED* overlapped, Event* event) {
    if (queue_.takeClaimed(static_cast<std::uint8_t*>(buffer), size)) {
      return completeAtOnce(overlapped, event, size, bytesRead);
    }
    return readFromQueue(static_cast<std::uint8_t*>(buffer), size, bytesRead, overlapped, event);
  }

  BOOL write(const void* buffer, DWORD size, DWORD* bytesWritten, OVERLAPPED* overlapped,
             Event* event) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failure_ != 0) return fail(failure_, FALSE);
    DWORD done = 0;
    if (writes_.empty()) {
      while (done < size) {
        ssize_t written =
            ::write(fd(), static_cast<const std::uint8_t*>(buffer) + done, size - done);
        if (written > 0) {
          done += DWORD(written);
        } else if (written < 0 && errno == EINTR) {
          continue;
        } else if (written < 0 && errno != EAGAIN) {
          DWORD error = errorForErrno(errno);
          failLocked(error);
          return fail(error, FALSE);
        } else {
          break;
        }
      }
      if (done == size) {
        lock.unlock();
        return completeAtOnce(overlapped, event, size, bytesWritten);
      }
    }
    startPending(writes_, static_cast<std::uint8_t*>(const_cast<void*>(buffer)), size, done,
                 overlapped, event);
    lock.unlock();
    wakeIoThread();  // to watch for room in the tty's output buffer
    return fail(ERROR_IO_PENDING, FALSE);
  }

  // ClearCommError's counts: the port's queues and the kernel's buffers.
  void status(COMSTAT* status) {
    std::lock_guard<std::mutex> lock(mutex_);
    int kernelIn = 0;
    int kernelOut = 0;
    if (::ioctl(fd(), FIONREAD, &kernelIn) != 0) kernelIn = 0;
    if (::ioctl(fd(), TIOCOUTQ, &kernelOut) != 0) kernelOut = 0;
    std::uint64_t outgoing = 0;
    for (const Pending& write : writes_) outgoing += write.size - write.done;
    status->cbInQue = DWORD(queue_.queuedLocked() + std::size_t(std::max(kernelIn, 0)));
    status->cbOutQue = DWORD(outgoing + std::uint64_t(std::max(kernelOut, 0)));
  }

 private:
  // One overlapped read or write under way.
  struct Pending {
    std::uint8_t* buffer;
    DWORD size;
    DWORD done;
    OVERLAPPED* overlapped;
    Event* event;  // referenced until completion
  };

  // The I/O thread reads the tty only when at least this much room is free, so that it reads in
  // large blocks; until then the kernel's tty buffer (then the sender) waits: back-pressure
  // instead of loss.
  static constexpr std::size_t kRefillBlock = 16384;

  static void* ioMain(void* self) {
    static_cast<CommPort*>(self)->serve();
    return nullptr;
  }

  // A read the claim could not serve: what is left in the claim, then a new claim from the
  // ring, as long as the read wants more; it waits for the rest when the queue runs dry.
  __attribute__((noinline)) BOOL readFromQueue(std::uint8_t* buffer, DWORD size, DWORD* bytesRead,
                                               OVERLAPPED* overlapped, Event* event) {
    DWORD got = DWORD(queue_.takeClaimedUpTo(buffer, size));
    std::unique_lock<std::mutex> lock(mutex_);
    while (got < size && queue_.claimLocked()) {
      got += DWORD(queue_.takeClaimedUpTo(buffer + got, size - got));
    }
    const bool wakeIo = ioStalled_ && queue_.roomLocked() >= kRefillBlock;
    if (wakeIo) ioStalled_ = false;
    if (got == size || failure_ != 0) {
      const DWORD failure = failure_;
      lock.unlock();
      if (wakeIo) wakeIoThread();
      // A failed port still delivers what was queued before the failure.
      if (got == 0 && failure != 0) return fail(failure, FALSE);
      return completeAtOnce(overlapped, event, got, bytesRead);
    }
    startPending(reads_, buffer, size, got, overlapped, event);
    lock.unlock();
    if (wakeIo) wakeIoThread();
    return fail(ERROR_IO_PENDING, FALSE);
  }

  void wakeIoThread() {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;
  }

  static BOOL completeAtOnce(OVERLAPPED* overlapped, Event* event, DWORD count, DWORD* done) {
    overlapped->InternalHigh = count;
    storeStatus(overlapped, ERROR_SUCCESS);
    if (done != nullptr) *done = count;
    event->set();
    return TRUE;
  }

  static void startPending(std::deque<Pending>& list, std::uint8_t* buffer, DWORD size, DWORD done,
                           OVERLAPPED* overlapped, Event* event) {
    event->reset();
    event->retain();
    overlapped->InternalHigh = done;
    storeStatus(overlapped, STATUS_PENDING);
    list.push_back(Pending{buffer, size, done, overlapped, event});
  }

  static void complete(Pending& operation, DWORD error) {
    operation.overlapped->InternalHigh = operation.done;
    storeStatus(operation.overlapped, error);
    operation.event->set();
    operation.event->release();
  }

  // The port has failed: every operation under way fails, and so does every later one; reads
  // only once the bytes already queued have been taken (a read is pending only while the queue
  // is empty). Called with the lock held.
  void failLocked(DWORD error) {
    if (failure_ == 0) failure_ = error;
    for (Pending& read : reads_) complete(read, failure_);
    reads_.clear();
    for (Pending& write : writes_) complete(write, failure_);
    writes_.clear();
  }

  // The I/O thread. It sleeps in poll() until the tty has bytes and the queue room, the tty
  // takes output that waits, or a wake-up comes; a silent line costs it nothing.
  void serve() {
    for (;;) {
      bool wantIn, wantOut;
      std::size_t room;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        wantOut = !writes_.empty();
        room = queue_.roomLocked();
        wantIn = failure_ == 0 && room >= kRefillBlock;
        ioStalled_ = failure_ == 0 && !wantIn;  // the reader wakes us when it has made room
      }
      pollfd fds[2] = {};
      fds[0].fd = wantIn || wantOut ? fd() : -1;
      fds[0].events = short((wantIn ? POLLIN : 0) | (wantOut ? POLLOUT : 0));
      fds[1].fd = wakeFd_;
      fds[1].events = POLLIN;
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        failLocked(ERROR_GEN_FAILURE);
        continue;
      }
      if (fds[1].revents != 0) {
        std::uint64_t count;
        ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
        (void)ignored;
      }
      const short events = fds[0].revents;
      if (events == 0) continue;
      const bool hangUp = (events & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      bool served = false;
      if (wantIn && (events & POLLIN) != 0) served = readTty(room);
      if (wantOut && (events & POLLOUT) != 0) {
        writeTty();
        served = true;
      }
      // A hang-up that neither a read nor a write has turned into an error yet.
      if (hangUp && !served && !(wantIn && readTty(room))) {
        std::lock_guard<std::mutex> lock(mutex_);
        failLocked(ERROR_BROKEN_PIPE);
      }
    }
  }

  // Reads what the tty has into the queue's free room (room bytes, seen under the lock), then
  // hands it to pending reads first. False when nothing came and nothing failed.
  bool readTty(std::size_t room) {
    std::size_t got = 0;
    int error = 0;
    bool endOfFile = false;
    for (int part = 0; part < 2 && got < room; ++part) {  // two: the free room may wrap
      std::size_t length = 0;
      std::uint8_t* into = queue_.freeSpan(got, room, &length);
      const ssize_t n = ::read(fd(), into, length);
      if (n > 0) {
        got += std::size_t(n);
        if (std::size_t(n) < length) break;
      } else {
        if (n == 0) {
          endOfFile = true;
        } else if (errno != EAGAIN && errno != EINTR) {
          error = errno;
        }
        break;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.appendLocked(got);
    while (!reads_.empty()) {
      Pending& read = reads_.front();
      read.done += DWORD(queue_.takeLocked(read.buffer + read.done, read.size - read.done));
      if (read.done < read.size) break;
      complete(read, ERROR_SUCCESS);
      reads_.pop_front();
    }
    if (endOfFile || error != 0) failLocked(endOfFile ? ERROR_BROKEN_PIPE : errorForErrno(error));
    return got > 0 || endOfFile || error != 0;
  }

  void writeTty() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!writes_.empty()) {
      Pending& write = writes_.front();
      ssize_t n = ::write(fd(), write.buffer + write.done, write.size - write.done);
      if (n > 0) {
        write.done += DWORD(n);
        if (write.done == write.size) {
          complete(write, ERROR_SUCCESS);
          writes_.pop_front();
        }
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        return;
      } else {
        failLocked(n < 0 ? errorForErrno(errno) : ERROR_BROKEN_PIPE);
        return;
      }
    }
  }

  TtyDevice tty_;
  const int wakeFd_;
  pthread_t ioThread_{};
  bool ioRunning_ = false;

  std::mutex mutex_;  // guards the queue's ring and what follows
  InputQueue queue_;
  std::deque<Pending> reads_;
  std::deque<Pending> writes_;
  DWORD failure_ = 0;       // the error of a failed (hung-up) port
  bool ioStalled_ = false;  // the I/O thread waits for room in the queue
  bool closing_ = false;
};

template <class Operation>
BOOL overlappedCall(HANDLE file, LPOVERLAPPED overlapped, Operation operation) {
  auto* port = lookupAs<CommPort>(file);
  if (port == nullptr) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (overlapped == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
  Event* event = lookupAs<Event>(overlapped->hEvent);
  if (event == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
  return operation(port, event);
}

}  // namespace
}  // namespace qavel::posix

using namespace qavel::posix;

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (takeFault(FaultPoint::CreateFile)) return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  if (fileName == nullptr) return fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  if (creationDisposition != OPEN_EXISTING || desiredAccess != (GENERIC_READ | GENERIC_WRITE)) {
    return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  if ((flagsAndAttributes & FILE_FLAG_OVERLAPPED) == 0) {
    return fail(ERROR_NOT_SUPPORTED, INVALID_HANDLE_VALUE);
  }
  const std::string path = resolvePortName(fileName);
  if (path.empty()) return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);

  TtyDevice tty;
  const DWORD error = openTty(path, portLockFolder(), &tty);
  if (error != ERROR_SUCCESS) return fail(error, INVALID_HANDLE_VALUE);
  const int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    giveBackTty(&tty);
    return fail(ERROR_TOO_MANY_OPEN_FILES, INVALID_HANDLE_VALUE);
  }
  auto* port = new CommPort(tty, wakeFd);
  if (!port->startIoThread()) {
    port->release();
    return fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
  }
  HANDLE handle = insertHandle(port);
  if (handle == nullptr) {
    port->handleClosed();
    port->release();
    return fail(ERROR_TOO_MANY_OPEN_FILES, INVALID_HANDLE_VALUE);
  }
  return handle;
}

BOOL WINAPI SetCommMask(HANDLE file, DWORD) {
  if (lookupAs<CommPort>(file) == nullptr) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (takeFault(FaultPoint::SetCommMask)) return fail(ERROR_INVALID_PARAMETER, FALSE);
  // Nothing waits for comm events here (there is no WaitCommEvent), so the mask is not kept.
  return TRUE;
}

BOOL WINAPI SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  if (lookupAs<CommPort>(file) == nullptr) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (takeFault(FaultPoint::SetCommTimeouts)) return fail(ERROR_INVALID_PARAMETER, FALSE);
  if (timeouts == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
  // No timers here: a read waits until its whole count has arrived, as with all time-outs 0.
  const COMMTIMEOUTS none{};
  if (std::memcmp(timeouts, &none, sizeof none) != 0) return fail(ERROR_NOT_SUPPORTED, FALSE);
  return TRUE;
}

BOOL WINAPI SetCommState(HANDLE file, LPDCB dcb) {
  auto* port = lookupAs<CommPort>(file);
  if (port == nullptr) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (takeFault(FaultPoint::SetCommState)) return fail(ERROR_INVALID_PARAMETER, FALSE);
  if (dcb == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
  const int fd = port->fd();
  termios current{};
  if (::tcgetattr(fd, &current) != 0) return fail(ERROR_GEN_FAILURE, FALSE);
  termios settings{};
  const DWORD error = ttySettingsFor(*dcb, current, &settings);
  if (error != ERROR_SUCCESS) return fail(error, FALSE);
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) return fail(ERROR_INVALID_PARAMETER, FALSE);
  // tcsetattr succeeds when any part was taken; check that the device took all that matters.
  termios taken{};
  const tcflag_t checked = frameBitsToCheck(isPseudoTerminal(fd));
  if (::tcgetattr(fd, &taken) != 0 || ::cfgetospeed(&taken) != ::cfgetospeed(&settings) ||
      (taken.c_cflag & checked) != (settings.c_cflag & checked)) {
    return fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  const int on = modemLinesOn(*dcb);
  const int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
  if (!setModemLines(fd, on, true) || !setModemLines(fd, off, false)) {
    return fail(ERROR_GEN_FAILURE, FALSE);
  }
  return TRUE;
}

BOOL WINAPI ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status) {
  auto* port = lookupAs<CommPort>(file);
  if (port == nullptr) return fail(ERROR_INVALID_HANDLE, FALSE);
  // Nothing is dropped here (a full queue holds the line back instead), so there are no errors.
  if (errors != nullptr) *errors = 0;
  if (status != nullptr) {
    std::memset(status, 0, sizeof *status);
    port->status(status);
  }
  return TRUE;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                     LPOVERLAPPED overlapped) {
  return overlappedCall(file, overlapped, [&](CommPort* port, Event* event) {
    return port->read(buffer, bytesToRead, bytesRead, overlapped, event);
  });
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED overlapped) {
  return overlappedCall(file, overlapped, [&](CommPort* port, Event* event) {
    return port->write(buffer, bytesToWrite, bytesWritten, overlapped, event);
  });
}

BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                                BOOL wait) {
  if (lookupAs<CommPort>(file) == nullptr) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (overlapped == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
  ULONG_PTR status = loadStatus(overlapped);
  if (status == STATUS_PENDING && wait != FALSE) {
    if (WaitForSingleObject(overlapped->hEvent, INFINITE) == WAIT_FAILED) return FALSE;
    status = loadStatus(overlapped);
  }
  if (status == STATUS_PENDING) return fail(ERROR_IO_INCOMPLETE, FALSE);
  if (bytesTransferred != nullptr) *bytesTransferred = DWORD(overlapped->InternalHigh);
  return status == ERROR_SUCCESS ? TRUE : fail(DWORD(status), FALSE);
}
