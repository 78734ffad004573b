// Serial ports of the POSIX stand-in: CreateFileA, the comm set-up calls and overlapped I/O.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "platform/fault_injection.h"
#include "platform/kernel_objects.h"
#include "platform/port_names.h"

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

class CommPort final : public KernelObject {
 public:
  static constexpr ObjectKind kKind = ObjectKind::Port;

  CommPort(int fd, int wakeFd) : KernelObject(kKind), fd_(fd), wakeFd_(wakeFd) {}

  ~CommPort() override {
    if (fd_ >= 0) ::close(fd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
  }

  int fd() const { return fd_; }

  bool startIoThread() {
    if (pthread_create(&ioThread_, nullptr, &CommPort::ioMain, this) != 0) return false;
    ioRunning_ = true;
    return true;
  }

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
    std::lock_guard<std::mutex> lock(mutex_);
    for (Pending& read : reads_) complete(read, ERROR_OPERATION_ABORTED);
    for (Pending& write : writes_) complete(write, ERROR_OPERATION_ABORTED);
    reads_.clear();
    writes_.clear();
  }

  void setReturnAtOnce(bool atOnce) { returnAtOnce_.store(atOnce, std::memory_order_relaxed); }

  __attribute__((always_inline)) BOOL read(void* buffer, DWORD size, DWORD* bytesRead,
                                           OVERLAPPED* overlapped, Event* event) {
    // Bytes already queued: no lock, no system call.
    std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    std::uint64_t queued = head_.load(std::memory_order_acquire) - tail;
    if (queued >= size && size == 1) {
      auto* byte = static_cast<std::uint8_t*>(buffer);
      // The I/O thread wrote these bytes on another core: ask for the next lines early.
      __builtin_prefetch(&queue_[std::size_t((tail + 2048) & kQueueMask)]);
      *byte = queue_[std::size_t(tail & kQueueMask)];
      if (((tail + 1) & (kRefillBlock - 1)) == 0) {
        take(tail, byte, 1);  // a checkpoint for the I/O thread
      } else {
        tail_.store(tail + 1, std::memory_order_release);
      }
      return completeAtOnce(overlapped, event, 1, bytesRead);
    }
    return readSlowly(buffer, size, bytesRead, overlapped, event);
  }

  __attribute__((noinline)) BOOL readSlowly(void* buffer, DWORD size, DWORD* bytesRead,
                                            OVERLAPPED* overlapped, Event* event) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    const bool atOnce = returnAtOnce_.load(std::memory_order_relaxed);
    std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    std::uint64_t queued = head_.load(std::memory_order_acquire) - tail;
    if (queued >= size || (atOnce && queued > 0)) {
      DWORD taken = DWORD(std::min<std::uint64_t>(queued, size));
      take(tail, bytes, taken);
      return completeAtOnce(overlapped, event, taken, bytesRead);
    }

    std::unique_lock<std::mutex> lock(mutex_);
    tail = tail_.load(std::memory_order_relaxed);
    queued = head_.load(std::memory_order_relaxed) - tail;
    if (queued == 0 && failure_ != 0) return fail(failure_, FALSE);
    if (queued >= size || atOnce || failure_ != 0) {
      DWORD taken = DWORD(std::min<std::uint64_t>(queued, size));
      take(tail, bytes, taken);
      lock.unlock();
      return completeAtOnce(overlapped, event, taken, bytesRead);
    }
    // Too few bytes: the read takes what there is and waits for the rest.
    take(tail, bytes, DWORD(queued), true);
    startPending(reads_, bytes, size, DWORD(queued), overlapped, event);
    lock.unlock();
    return fail(ERROR_IO_PENDING, FALSE);
  }

  BOOL write(const void* buffer, DWORD size, DWORD* bytesWritten, OVERLAPPED* overlapped,
             Event* event) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failure_ != 0) return fail(failure_, FALSE);
    DWORD done = 0;
    if (writes_.empty()) {
      while (done < size) {
        ssize_t written =
            ::write(fd_, static_cast<const std::uint8_t*>(buffer) + done, size - done);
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

  void status(COMSTAT* status) {
    std::lock_guard<std::mutex> lock(mutex_);
    int kernelIn = 0;
    int kernelOut = 0;
    if (::ioctl(fd_, FIONREAD, &kernelIn) != 0) kernelIn = 0;
    if (::ioctl(fd_, TIOCOUTQ, &kernelOut) != 0) kernelOut = 0;
    std::uint64_t queued =
        head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
    std::uint64_t outgoing = 0;
    for (const Pending& write : writes_) outgoing += write.size - write.done;
    status->cbInQue = DWORD(queued + std::uint64_t(std::max(kernelIn, 0)));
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

  static constexpr std::size_t kQueueSize = std::size_t(1) << 16;
  static constexpr std::size_t kQueueMask = kQueueSize - 1;
  // The I/O thread reads the tty only when at least this much room is free, and a reader that
  // frees room checks for a waiting I/O thread each time it crosses such a block.
  static constexpr std::size_t kRefillBlock = 16384;

  static void* ioMain(void* self) {
    static_cast<CommPort*>(self)->serve();
    return nullptr;
  }

  // Copies count bytes from queue position from, and releases them. Every kRefillBlock bytes,
  // and whenever checkpoint is set, the release is also a checkpoint for a stalled I/O thread.
  void take(std::uint64_t from, std::uint8_t* out, DWORD count, bool checkpoint = false) {
    std::size_t index = std::size_t(from & kQueueMask);
    if (count == 1) {
      out[0] = queue_[index];
    } else if (count > 1) {
      std::size_t first = std::min<std::size_t>(count, kQueueSize - index);
      std::memcpy(out, &queue_[index], first);
      std::memcpy(out + first, &queue_[0], count - first);
    }
    std::uint64_t to = from + count;
    if (checkpoint || ((from ^ to) & ~std::uint64_t(kRefillBlock - 1)) != 0) {
      // Pairs with serve(): either the I/O thread sees this tail, or this sees it stalled.
      tail_.store(to, std::memory_order_seq_cst);
      if (ioStalled_.load(std::memory_order_seq_cst) &&
          ioStalled_.exchange(false, std::memory_order_seq_cst)) {
        wakeIoThread();
      }
    } else if (count != 0) {
      tail_.store(to, std::memory_order_release);
    }
  }

  void wakeIoThread() {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    (void)ignored;
  }

  __attribute__((always_inline)) static BOOL completeAtOnce(OVERLAPPED* overlapped, Event* event,
                                                            DWORD count, DWORD* done) {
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
  // only once the bytes already queued have been taken. Called with the lock held.
  void failLocked(DWORD error) {
    if (failure_ == 0) failure_ = error;
    if (head_.load(std::memory_order_relaxed) == tail_.load(std::memory_order_relaxed)) {
      for (Pending& read : reads_) complete(read, failure_);
      reads_.clear();
    }
    for (Pending& write : writes_) complete(write, failure_);
    writes_.clear();
  }

  // The I/O thread.
  void serve() {
    std::uint64_t head = head_.load(std::memory_order_relaxed);
    bool failed = false;
    for (;;) {
      bool wantOut;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        wantOut = !writes_.empty();
        failed = failure_ != 0;
      }
      bool wantIn = false;
      if (!failed) {
        wantIn = room(head) >= kRefillBlock;
        if (!wantIn) {
          // Pairs with take(): either the reader sees the stall at its next checkpoint, or
          // this sees the room it has made.
          ioStalled_.store(true, std::memory_order_seq_cst);
          if (room(head, std::memory_order_seq_cst) >= kRefillBlock) {
            ioStalled_.store(false, std::memory_order_relaxed);
            wantIn = true;
          }
        }
      }
      pollfd fds[2] = {};
      fds[0].fd = wantIn || wantOut ? fd_ : -1;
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
      if (wantIn && (events & POLLIN) != 0) served = readTty(head);
      if (wantOut && (events & POLLOUT) != 0) {
        writeTty();
        served = true;
      }
      // A hang-up that neither a read nor a write has turned into an error yet.
      if (hangUp && !served && !(wantIn && readTty(head))) {
        std::lock_guard<std::mutex> lock(mutex_);
        failLocked(ERROR_BROKEN_PIPE);
      }
    }
  }

  std::size_t room(std::uint64_t head, std::memory_order order = std::memory_order_acquire) const {
    return kQueueSize - std::size_t(head - tail_.load(order));
  }

  // Reads what the tty has into the queue's free room, then hands it to pending reads first.
  bool readTty(std::uint64_t& head) {
    std::size_t got = 0;
    int error = 0;
    bool endOfFile = false;
    for (int part = 0; part < 2; ++part) {
      std::size_t index = std::size_t((head + got) & kQueueMask);
      std::size_t length = std::min(room(head) - got, kQueueSize - index);
      if (length == 0) break;
      ssize_t n = ::read(fd_, &queue_[index], length);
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
    if (got > 0) {
      std::uint64_t newHead = head + got;
      // A read is pending only while the queue is empty, so nobody else moves the tail now.
      std::uint64_t tail = tail_.load(std::memory_order_relaxed);
      const std::uint64_t tailBefore = tail;
      while (!reads_.empty() && tail < newHead) {
        Pending& read = reads_.front();
        DWORD count = DWORD(std::min<std::uint64_t>(read.size - read.done, newHead - tail));
        std::size_t index = std::size_t(tail & kQueueMask);
        std::size_t first = std::min<std::size_t>(count, kQueueSize - index);
        std::memcpy(read.buffer + read.done, &queue_[index], first);
        std::memcpy(read.buffer + read.done + first, &queue_[0], count - first);
        read.done += count;
        tail += count;
        if (read.done == read.size) {
          complete(read, ERROR_SUCCESS);
          reads_.pop_front();
        }
      }
      // Without a pending read the reader may be taking bytes right now: its tail is its own.
      if (tail != tailBefore) tail_.store(tail, std::memory_order_release);
      head = newHead;
      head_.store(newHead, std::memory_order_release);
    }
    if (endOfFile || error != 0) failLocked(endOfFile ? ERROR_BROKEN_PIPE : errorForErrno(error));
    return got > 0 || endOfFile || error != 0;
  }

  void writeTty() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!writes_.empty()) {
      Pending& write = writes_.front();
      ssize_t n = ::write(fd_, write.buffer + write.done, write.size - write.done);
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

  const int fd_;
  const int wakeFd_;
  pthread_t ioThread_{};
  bool ioRunning_ = false;

  // The input queue: the I/O thread writes at head_, ReadFile takes at tail_.
  std::unique_ptr<std::uint8_t[]> queue_{new std::uint8_t[kQueueSize]};
  alignas(64) std::atomic<std::uint64_t> head_{0};
  alignas(64) std::atomic<std::uint64_t> tail_{0};
  alignas(64) std::atomic<bool> ioStalled_{false};
  std::atomic<bool> returnAtOnce_{false};

  std::mutex mutex_;  // guards what follows, and the publication of head_
  std::deque<Pending> reads_;
  std::deque<Pending> writes_;
  DWORD failure_ = 0;  // the error of a failed (hung-up) port
  bool closing_ = false;
};

DWORD errorForOpen(int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
      return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    default:
      return ERROR_GEN_FAILURE;
  }
}

speed_t speedFor(DWORD baudRate) {
  static const struct {
    DWORD rate;
    speed_t speed;
  } kSpeeds[] = {
      {50, B50},           {75, B75},           {110, B110},         {134, B134},
      {150, B150},         {200, B200},         {300, B300},         {600, B600},
      {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
      {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
      {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
      {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
      {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
      {3500000, B3500000}, {4000000, B4000000},
  };
  for (const auto& entry : kSpeeds) {
    if (entry.rate == baudRate) return entry.speed;
  }
  return B0;
}

// A pseudo-terminal (Unix98 slave majors 136-143) has no line: it keeps 8 data bits without
// parity whatever it is asked for.
bool isPseudoTerminal(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  unsigned deviceMajor = major(info.st_rdev);
  return deviceMajor >= 136 && deviceMajor <= 143;
}

// Sets or clears modem lines; a tty without modem lines (a pty, some adapters) is no failure.
bool setModemLines(int fd, int lines, bool on) {
  if (lines == 0) return true;
  if (::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &lines) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

}  // namespace
}  // namespace qavel::posix

using namespace qavel::posix;

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                          DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (takeFault(FaultPoint::CreateFile)) return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  if (fileName == nullptr) return fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  if (creationDisposition != OPEN_EXISTING) {
    return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  if ((flagsAndAttributes & FILE_FLAG_OVERLAPPED) == 0) {
    return fail(ERROR_NOT_SUPPORTED, INVALID_HANDLE_VALUE);
  }
  const std::string path = resolvePortName(fileName);
  if (path.empty()) return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);

  const bool reads = (desiredAccess & GENERIC_READ) != 0;
  const bool writes = (desiredAccess & GENERIC_WRITE) != 0;
  int mode = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  int fd = ::open(path.c_str(), mode | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(errorForOpen(errno), INVALID_HANDLE_VALUE);
  // Only serial devices; and a port is never shared, not even with another process of root's.
  if (!::isatty(fd)) {
    ::close(fd);
    return fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    DWORD error = errno == EWOULDBLOCK ? ERROR_ACCESS_DENIED : errorForOpen(errno);
    ::close(fd);
    return fail(error, INVALID_HANDLE_VALUE);
  }
  // A port opened on Windows starts with empty queues.
  ::tcflush(fd, TCIOFLUSH);
  int wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd < 0) {
    DWORD error = errorForOpen(errno);
    ::close(fd);
    return fail(error, INVALID_HANDLE_VALUE);
  }
  auto* port = new CommPort(fd, wakeFd);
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
  auto* port = lookupAs<CommPort>(file);
  if (port == nullptr) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (takeFault(FaultPoint::SetCommTimeouts)) return fail(ERROR_INVALID_PARAMETER, FALSE);
  if (timeouts == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
  const bool noReadTotal =
      timeouts->ReadTotalTimeoutMultiplier == 0 && timeouts->ReadTotalTimeoutConstant == 0;
  const bool noWriteTotal =
      timeouts->WriteTotalTimeoutMultiplier == 0 && timeouts->WriteTotalTimeoutConstant == 0;
  // No timers here: reads either wait for their whole count or return at once.
  if (!noReadTotal || !noWriteTotal ||
      (timeouts->ReadIntervalTimeout != 0 && timeouts->ReadIntervalTimeout != MAXDWORD)) {
    return fail(ERROR_NOT_SUPPORTED, FALSE);
  }
  port->setReturnAtOnce(timeouts->ReadIntervalTimeout == MAXDWORD);
  return TRUE;
}

BOOL WINAPI SetCommState(HANDLE file, LPDCB dcb) {
  auto* port = lookupAs<CommPort>(file);
  if (port == nullptr) return fail(ERROR_INVALID_HANDLE, FALSE);
  if (takeFault(FaultPoint::SetCommState)) return fail(ERROR_INVALID_PARAMETER, FALSE);
  if (dcb == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);

  const speed_t speed = speedFor(dcb->BaudRate);
  if (speed == B0) return fail(ERROR_INVALID_PARAMETER, FALSE);
  tcflag_t size;
  switch (dcb->ByteSize) {
    case 5:
      size = CS5;
      break;
    case 6:
      size = CS6;
      break;
    case 7:
      size = CS7;
      break;
    case 8:
      size = CS8;
      break;
    default:
      return fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  tcflag_t parity;
  switch (dcb->Parity) {
    case NOPARITY:
      parity = 0;
      break;
    case ODDPARITY:
      parity = PARENB | PARODD;
      break;
    case EVENPARITY:
      parity = PARENB;
      break;
    case MARKPARITY:
      parity = PARENB | PARODD | CMSPAR;
      break;
    case SPACEPARITY:
      parity = PARENB | CMSPAR;
      break;
    default:
      return fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  tcflag_t stopBits;
  switch (dcb->StopBits) {
    case ONESTOPBIT:
      stopBits = 0;
      break;
    case TWOSTOPBITS:
      stopBits = CSTOPB;
      break;
    case ONE5STOPBITS:  // one and a half stop bits exist only with 5 data bits, as CSTOPB
      if (dcb->ByteSize != 5) return fail(ERROR_INVALID_PARAMETER, FALSE);
      stopBits = CSTOPB;
      break;
    default:
      return fail(ERROR_INVALID_PARAMETER, FALSE);
  }

  const int fd = port->fd();
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return fail(ERROR_GEN_FAILURE, FALSE);
  // Raw binary: no echo, no line editing, no signals, no translation in either direction.
  settings.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                IXOFF | IXANY | INPCK | IGNPAR | IMAXBEL | IUTF8);
  if (dcb->fParity) settings.c_iflag |= INPCK;
  if (dcb->fOutX) settings.c_iflag |= IXON;
  if (dcb->fInX) settings.c_iflag |= IXOFF;
  settings.c_oflag &= ~tcflag_t(OPOST);
  settings.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE |
                                ICANON | ISIG | IEXTEN | TOSTOP);
  settings.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  settings.c_cflag |= CREAD | CLOCAL | size | parity | stopBits;
  if (dcb->fOutxCtsFlow || dcb->fRtsControl == RTS_CONTROL_HANDSHAKE) settings.c_cflag |= CRTSCTS;
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  settings.c_cc[VSTART] = cc_t(dcb->XonChar);
  settings.c_cc[VSTOP] = cc_t(dcb->XoffChar);
  ::cfsetispeed(&settings, speed);
  ::cfsetospeed(&settings, speed);
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) return fail(ERROR_INVALID_PARAMETER, FALSE);
  // tcsetattr succeeds when any part was taken; check that the device took all that matters.
  termios taken{};
  const tcflag_t checked = isPseudoTerminal(fd)
                               ? tcflag_t(PARODD | CMSPAR | CSTOPB)
                               : tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  if (::tcgetattr(fd, &taken) != 0 || ::cfgetospeed(&taken) != speed ||
      (taken.c_cflag & checked) != (settings.c_cflag & checked)) {
    return fail(ERROR_INVALID_PARAMETER, FALSE);
  }

  const bool dtr = dcb->fDtrControl != DTR_CONTROL_DISABLE;
  const bool rts = dcb->fRtsControl != RTS_CONTROL_DISABLE;
  const int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  const int drop = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  if (!setModemLines(fd, raise, true) || !setModemLines(fd, drop, false)) {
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

namespace {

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
