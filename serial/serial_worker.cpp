// The worker of a SerialLink: keeps one one-byte read outstanding, waits on the link's six
// events, delivers each received byte, carries out one-byte writes, and ends through its
// close-down on a stop request or on any I/O error.
#include "serial/serial_worker.h"

#include <thread>

#include "serial/serial_link.h"

unsigned __stdcall workerEntry(void* argument) {
  if (argument == nullptr) return 0;
  static_cast<SerialLink*>(argument)->runWorker();
  return 0;
}

void SerialLink::runWorker() {
  WorkerState worker;
  running.store(1);
  writePending = 0;
  readPending = 0;
  reportOpened();
  while (!worker.stop) {
    if (readPending == 0) readPhase(worker);
    if (worker.stop) break;
    DWORD slot = WaitForMultipleObjects(kEventCount, events, FALSE, INFINITE);
    if (slot >= WAIT_OBJECT_0 + kEventCount) {
      worker.stop = true;  // WAIT_FAILED: a released or never created event, or a broken wait
    } else {
      serveSlot(slot - WAIT_OBJECT_0, worker);
    }
  }
  closeDown();
}

// Takes every byte already queued, one immediate read after the other, until a read has to
// wait (then ReadDoneEvent reports it) or fails. Once a stop has been asked for it goes to the
// wait after each byte: a device that sends faster than the bytes are taken would otherwise
// never let the stop be served, and closing the program would hang.
void SerialLink::readPhase(WorkerState& worker) {
  for (;;) {
    DWORD count = 0;
    if (ReadFile(portHandle, &receiveBuffer, 1, &count, &readOverlapped)) {
      ResetEvent(events[kReadDoneEvent]);
      reportByte();
      readPending = 0;
      if (!live()) return;
    } else if (GetLastError() == ERROR_IO_PENDING) {
      readPending = 1;
      return;
    } else {
      worker.stop = true;
      return;
    }
  }
}

void SerialLink::serveSlot(DWORD slot, WorkerState& worker) {
  switch (slot) {
    case kStopEvent:
      worker.stop = true;
      break;
    case kReadDoneEvent:
      readDone(worker);
      break;
    case kWriteDoneEvent:
      writeDone(worker);
      break;
    case kSendEvent:
      send(worker);
      break;
    default:  // StartEvent, SpareEvent: one more turn of the loop
      break;
  }
}

void SerialLink::readDone(WorkerState& worker) {
  DWORD count = 0;
  if (GetOverlappedResult(portHandle, &readOverlapped, &count, FALSE)) {
    ResetEvent(events[kReadDoneEvent]);
    if (count != 0) reportByte();
    readPending = 0;
  } else if (GetLastError() == ERROR_IO_INCOMPLETE) {
    readPending = 1;
  } else {
    worker.stop = true;
  }
}

void SerialLink::writeDone(WorkerState& worker) {
  DWORD count = 0;
  if (GetOverlappedResult(portHandle, &writeOverlapped, &count, FALSE)) {
    ResetEvent(events[kWriteDoneEvent]);
    writePending = 0;
    reportSent();
    if (worker.sendHeld) {
      // The request held back by send() below, now served in slot order.
      worker.sendHeld = false;
      signalEvent(kSendEvent);
    }
  } else if (GetLastError() == ERROR_IO_INCOMPLETE) {
    writePending = 1;
  } else {
    worker.stop = true;
  }
}

// A send request while a write is under way is held back: the OVERLAPPED record and its byte
// belong to the system until WriteDoneEvent has been served. The request is then signalled
// again, so that it is served in slot order with a write of the byte stored last.
void SerialLink::send(WorkerState& worker) {
  if (writePending != 0) {
    worker.sendHeld = true;
    return;
  }
  sendBuffer = byteToSend.load(std::memory_order_relaxed);
  DWORD count = 0;
  if (WriteFile(portHandle, &sendBuffer, 1, &count, &writeOverlapped)) {
    ResetEvent(events[kWriteDoneEvent]);
    writePending = 0;
    reportSent();
  } else if (GetLastError() == ERROR_IO_PENDING) {
    writePending = 1;
  } else {
    worker.stop = true;
  }
}

void SerialLink::closeDown() {
  running.store(0);
  // Wait for any bytesWaiting call that is using the handle, and keep later ones off it.
  std::uint32_t users = portUsers.fetch_or(kPortClosing, std::memory_order_acq_rel);
  while ((users & ~kPortClosing) != 0) {
    std::this_thread::yield();
    users = portUsers.load(std::memory_order_acquire);
  }
  if (portHandle != INVALID_HANDLE_VALUE) {
    CloseHandle(portHandle);
    portHandle = INVALID_HANDLE_VALUE;
  }
  if (EventCallback fn = onClosed.load(std::memory_order_acquire)) fn();
}

bool SerialLink::live() const { return running.load() != 0; }

void SerialLink::reportOpened() {
  EventCallback fn = onOpened.load(std::memory_order_acquire);
  if (fn != nullptr && live()) fn();
}

void SerialLink::reportByte() {
  ByteCallback fn = onByte.load(std::memory_order_acquire);
  if (fn != nullptr && live()) fn(receiveBuffer);
}

void SerialLink::reportSent() {
  EventCallback fn = onSent.load(std::memory_order_acquire);
  if (fn != nullptr && live()) fn();
}
