// The worker of a SerialLink: keeps one one-byte read outstanding, waits on the link's six
// events, delivers each received byte, carries out one-byte writes, and ends through its
// close-down on a stop request or on any I/O error.
#include "serial/serial_worker.h"

#include <thread>

#include "serial/serial_link.h"

class SerialWorker {
 public:
  explicit SerialWorker(SerialLink& link) : link_(link) {}

  void run() {
    link_.running.store(1);
    link_.writePending = 0;
    link_.readPending = 0;
    reportOpened();
    while (!stop_) {
      if (link_.readPending == 0) readPhase();
      if (stop_) break;
      DWORD slot = WaitForMultipleObjects(SerialLink::kEventCount, link_.events, FALSE, INFINITE);
      if (slot >= WAIT_OBJECT_0 + SerialLink::kEventCount) {
        stop_ = true;  // WAIT_FAILED: a released or never created event, or a broken wait
      } else {
        serve(slot - WAIT_OBJECT_0);
      }
    }
    closeDown();
  }

 private:
  // Takes every byte already queued, one immediate read after the other, until a read has to
  // wait (then ReadDoneEvent reports it) or fails. Once a stop has been asked for it goes to the
  // wait after each byte: a device that sends faster than the bytes are taken would otherwise
  // never let the stop be served, and closing the program would hang.
  void readPhase() {
    for (;;) {
      DWORD count = 0;
      if (ReadFile(link_.portHandle, &link_.receiveBuffer, 1, &count, &link_.readOverlapped)) {
        ResetEvent(link_.events[SerialLink::kReadDoneEvent]);
        reportByte();
        link_.readPending = 0;
        if (!live()) return;
      } else if (GetLastError() == ERROR_IO_PENDING) {
        link_.readPending = 1;
        return;
      } else {
        stop_ = true;
        return;
      }
    }
  }

  void serve(DWORD slot) {
    switch (slot) {
      case SerialLink::kStopEvent:
        stop_ = true;
        break;
      case SerialLink::kReadDoneEvent:
        readDone();
        break;
      case SerialLink::kWriteDoneEvent:
        writeDone();
        break;
      case SerialLink::kSendEvent:
        send();
        break;
      default:  // StartEvent, SpareEvent: one more turn of the loop
        break;
    }
  }

  void readDone() {
    DWORD count = 0;
    if (GetOverlappedResult(link_.portHandle, &link_.readOverlapped, &count, FALSE)) {
      ResetEvent(link_.events[SerialLink::kReadDoneEvent]);
      if (count != 0) reportByte();
      link_.readPending = 0;
    } else if (GetLastError() == ERROR_IO_INCOMPLETE) {
      link_.readPending = 1;
    } else {
      stop_ = true;
    }
  }

  void writeDone() {
    DWORD count = 0;
    if (GetOverlappedResult(link_.portHandle, &link_.writeOverlapped, &count, FALSE)) {
      ResetEvent(link_.events[SerialLink::kWriteDoneEvent]);
      link_.writePending = 0;
      reportSent();
      resumeHeldSend();
    } else if (GetLastError() == ERROR_IO_INCOMPLETE) {
      link_.writePending = 1;
    } else {
      stop_ = true;
    }
  }

  // A send request while a write is under way is held back: the OVERLAPPED record and its byte
  // belong to the system until WriteDoneEvent has been served. The request is then signalled
  // again, so that it is served in slot order with a write of the byte stored last.
  void send() {
    if (link_.writePending != 0) {
      sendHeld_ = true;
      return;
    }
    link_.sendBuffer = link_.byteToSend.load(std::memory_order_relaxed);
    DWORD count = 0;
    if (WriteFile(link_.portHandle, &link_.sendBuffer, 1, &count, &link_.writeOverlapped)) {
      ResetEvent(link_.events[SerialLink::kWriteDoneEvent]);
      link_.writePending = 0;
      reportSent();
    } else if (GetLastError() == ERROR_IO_PENDING) {
      link_.writePending = 1;
    } else {
      stop_ = true;
    }
  }

  void resumeHeldSend() {
    if (!sendHeld_) return;
    sendHeld_ = false;
    link_.signalEvent(SerialLink::kSendEvent);
  }

  void closeDown() {
    link_.running.store(0);
    // Wait for any bytesWaiting call that is using the handle, and keep later ones off it.
    std::uint32_t users = link_.portUsers.fetch_or(SerialLink::kPortClosing,
                                                   std::memory_order_acq_rel);
    while ((users & ~SerialLink::kPortClosing) != 0) {
      std::this_thread::yield();
      users = link_.portUsers.load(std::memory_order_acquire);
    }
    if (link_.portHandle != INVALID_HANDLE_VALUE) {
      CloseHandle(link_.portHandle);
      link_.portHandle = INVALID_HANDLE_VALUE;
    }
    if (SerialLink::EventCallback fn = link_.onClosed.load(std::memory_order_acquire)) fn();
  }

  bool live() const { return link_.running.load() != 0; }

  void reportOpened() {
    SerialLink::EventCallback fn = link_.onOpened.load(std::memory_order_acquire);
    if (fn != nullptr && live()) fn();
  }

  void reportByte() {
    SerialLink::ByteCallback fn = link_.onByte.load(std::memory_order_acquire);
    if (fn != nullptr && live()) fn(link_.receiveBuffer);
  }

  void reportSent() {
    SerialLink::EventCallback fn = link_.onSent.load(std::memory_order_acquire);
    if (fn != nullptr && live()) fn();
  }

  SerialLink& link_;
  bool stop_ = false;
  bool sendHeld_ = false;
};

unsigned __stdcall workerEntry(void* argument) {
  if (argument == nullptr) return 0;
  SerialWorker(*static_cast<SerialLink*>(argument)).run();
  return 0;
}
