// SerialLink: construction, destruction, open and line set-up, and the owner's requests.
#include "serial/serial_link.h"

#include <cstring>

#include "serial/serial_worker.h"

namespace {

// A slot or handle field that holds a usable handle. A failed CreateEventA leaves NULL, which
// makes the worker's wait fail, as intended; INVALID_HANDLE_VALUE marks a released handle.
bool isOpen(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }

template <class Callback>
void install(std::atomic<Callback>& slot, Callback fn) {
  if (fn == nullptr) {
    slot.store(nullptr, std::memory_order_release);
    return;
  }
  Callback empty = nullptr;
  slot.compare_exchange_strong(empty, fn, std::memory_order_acq_rel);
}

DCB lineSettings(std::int32_t baudRate, std::int32_t parity, std::uint8_t byteSize) {
  static_assert(sizeof(DCB) == 28, "DCB has its Win32 layout");
  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = DWORD(baudRate);
  dcb.fBinary = 1;
  dcb.fParity = parity == 1 || parity == 2 ? 1 : 0;
  dcb.Parity = parity == 1 ? ODDPARITY : parity == 2 ? EVENPARITY : NOPARITY;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.ByteSize = byteSize;
  dcb.StopBits = ONESTOPBIT;
  dcb.XonLim = 2;
  dcb.XoffLim = 4;
  dcb.XonChar = 0x13;
  dcb.XoffChar = 0x19;
  return dcb;
}

}  // namespace

SerialLink::SerialLink() {
  for (std::int32_t slot = 0; slot < kEventCount; ++slot) {
    const BOOL manualReset = slot == kReadDoneEvent || slot == kWriteDoneEvent;
    events[slot] = CreateEventA(nullptr, manualReset, FALSE, nullptr);
  }
  std::memset(&readOverlapped, 0, sizeof readOverlapped);
  std::memset(&writeOverlapped, 0, sizeof writeOverlapped);
}

SerialLink::~SerialLink() {
  if (workerThread != INVALID_HANDLE_VALUE) {
    running.store(0);
    signalEvent(kStopEvent);
    WaitForSingleObject(workerThread, INFINITE);
    CloseHandle(workerThread);
    workerThread = INVALID_HANDLE_VALUE;
  }
  for (HANDLE& event : events) {
    if (isOpen(event)) CloseHandle(event);
    event = INVALID_HANDLE_VALUE;
  }
  if (isOpen(portHandle)) CloseHandle(portHandle);
  portHandle = INVALID_HANDLE_VALUE;
}

LinkResult SerialLink::open(const char* name, std::int32_t newBaudRate, std::int32_t newParity,
                            std::uint8_t byteSize) {
  COMMTIMEOUTS timeouts;
  std::memset(&timeouts, 0, sizeof timeouts);
  if (isOpen(portHandle)) CloseHandle(portHandle);
  portHandle = INVALID_HANDLE_VALUE;
  lastOpenError = 0;
  if (name == nullptr) return kLinkNoName;

  std::strncpy(deviceName, name, sizeof deviceName - 1);
  deviceName[sizeof deviceName - 1] = '\0';
  baudRate = newBaudRate;
  parity = newParity;
  LinkResult result = kLinkOk;
  std::memset(&readOverlapped, 0, sizeof readOverlapped);
  std::memset(&writeOverlapped, 0, sizeof writeOverlapped);
  DCB dcb = lineSettings(newBaudRate, newParity, byteSize);

  portHandle = CreateFileA(deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
  readOverlapped.hEvent = events[kReadDoneEvent];
  writeOverlapped.hEvent = events[kWriteDoneEvent];
  // Each step runs even when an earlier one failed; the last failure gives the result.
  auto failed = [&](LinkResult step) {
    lastOpenError = GetLastError();
    result = step;
  };
  if (portHandle == INVALID_HANDLE_VALUE) {
    failed(kLinkPortUnavailable);
  } else {
    if (!SetCommMask(portHandle, 0)) failed(kLinkCommMaskFailed);
    if (!SetCommTimeouts(portHandle, &timeouts)) failed(kLinkTimeoutsFailed);
    if (!SetCommState(portHandle, &dcb)) failed(kLinkCommStateFailed);
  }
  if (result != kLinkOk) {
    if (isOpen(portHandle)) CloseHandle(portHandle);
    portHandle = INVALID_HANDLE_VALUE;
    return result;
  }
  return startWorker();
}

LinkResult SerialLink::startWorker() {
  signalEvent(kStartEvent);
  if (workerThread != INVALID_HANDLE_VALUE) {
    // The earlier worker has ended (open is not called while one runs); make sure it is past
    // its last touch of this link before the handle goes.
    WaitForSingleObject(workerThread, INFINITE);
    CloseHandle(workerThread);
    workerThread = INVALID_HANDLE_VALUE;
  }
  portUsers.store(0, std::memory_order_release);
  std::uintptr_t thread = _beginthreadex(nullptr, 0, &workerEntry, this, 0, nullptr);
  if (thread == 0) {
    // No worker: nothing would ever report on this link or close its port, so report the open
    // as failed and leave the link as any failed open does.
    lastOpenError = GetLastError() != 0 ? GetLastError() : DWORD(ERROR_NOT_ENOUGH_MEMORY);
    portUsers.store(kPortClosing, std::memory_order_release);
    if (isOpen(events[kStartEvent])) ResetEvent(events[kStartEvent]);
    CloseHandle(portHandle);
    portHandle = INVALID_HANDLE_VALUE;
    return kLinkWorkerNotStarted;
  }
  workerThread = reinterpret_cast<HANDLE>(thread);
  return kLinkOk;
}

void SerialLink::signalEvent(std::int32_t slot) {
  if (slot < 0 || slot >= kEventCount || events[slot] == INVALID_HANDLE_VALUE) return;
  SetEvent(events[slot]);
}

void SerialLink::requestStop() {
  running.store(0);
  signalEvent(kStopEvent);
}

void SerialLink::sendByte(std::uint8_t b) {
  byteToSend.store(b, std::memory_order_relaxed);
  signalEvent(kSendEvent);
}

std::uint32_t SerialLink::bytesWaiting() {
  // Register as a user of the port first; once the close-down has marked it closing, keep off.
  if ((portUsers.fetch_add(1, std::memory_order_acq_rel) & kPortClosing) != 0) {
    portUsers.fetch_sub(1, std::memory_order_release);
    return 0;
  }
  std::uint32_t waiting = 0;
  if (portHandle != INVALID_HANDLE_VALUE) {
    DWORD errors = 0;
    COMSTAT status;
    std::memset(&status, 0, sizeof status);
    if (ClearCommError(portHandle, &errors, &status)) waiting = status.cbInQue;
  }
  portUsers.fetch_sub(1, std::memory_order_release);
  return waiting;
}

void SerialLink::setOnByte(ByteCallback fn) { install(onByte, fn); }
void SerialLink::setOnOpened(EventCallback fn) { install(onOpened, fn); }
void SerialLink::setOnClosed(EventCallback fn) { install(onClosed, fn); }
void SerialLink::setOnSent(EventCallback fn) { install(onSent, fn); }
