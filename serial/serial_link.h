// SerialLink: one serial port opened for overlapped I/O and served by one worker thread, which
// reports start, received bytes, transmitted bytes and end through four callbacks.
//
// Errors: open reports its one failing step as a LinkResult and nothing else; the worker reports
// an I/O error only by ending (closing the port, then onClosed). Nothing here throws or prints.
// All callbacks run on the worker thread; none may wait for the thread that destroys the link.
#pragma once

#include <atomic>
#include <cstdint>

#include "serial/win32_api.h"

// The result of SerialLink::open: 0, or the one step that failed (never combined).
using LinkResult = std::int32_t;
constexpr LinkResult kLinkOk = 0;
constexpr LinkResult kLinkCommMaskFailed = 1;     // SetCommMask
constexpr LinkResult kLinkTimeoutsFailed = 2;     // SetCommTimeouts
constexpr LinkResult kLinkCommStateFailed = 4;    // SetCommState
constexpr LinkResult kLinkPortUnavailable = 8;    // CreateFileA: missing, or held by someone
constexpr LinkResult kLinkNoName = 16;            // the port name is null
constexpr LinkResult kLinkWorkerNotStarted = 32;  // _beginthreadex: no worker thread

class SerialLink {
 public:
  using ByteCallback = void (*)(std::uint8_t);
  using EventCallback = void (*)();

  // Event slots; also the order of the worker's wait, lowest served first.
  enum Slot : std::int32_t {
    kStartEvent = 0,      // automatic reset; open, just before the worker is created
    kStopEvent = 1,       // automatic reset; requestStop and destruction
    kSpareEvent = 2,      // automatic reset; nothing
    kReadDoneEvent = 3,   // manual reset; the system, when the read completes
    kWriteDoneEvent = 4,  // manual reset; the system, when the write completes
    kSendEvent = 5,       // automatic reset; sendByte
    kEventCount = 6
  };

  SerialLink();
  ~SerialLink();
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // Opens the port, sets the line up and starts the worker. Returns 0 exactly when a worker
  // thread was started; that worker reports onOpened first and onClosed last, once. On any
  // other result the port is closed again and no callback follows.
  LinkResult open(const char* name, std::int32_t baudRate, std::int32_t parity,
                  std::uint8_t byteSize);
  // Asks the worker to end; returns at once.
  void requestStop();
  // Asks the worker to transmit b; returns at once. Requests made before the worker takes the
  // first one, or while a write is still under way, lead to one write of the byte stored last.
  void sendByte(std::uint8_t b);
  // Received bytes waiting in the driver's input queue; 0 when the port is closed or closing.
  std::uint32_t bytesWaiting();
  // The system error (GetLastError) of the step that failed in the last open; 0 after an open
  // that succeeded, and after one refused for its null name. ports/port_report.h words it.
  DWORD openError() const { return lastOpenError; }

  // A setter installs a callback only into an empty slot; null always clears the slot.
  void setOnByte(ByteCallback fn);
  void setOnOpened(EventCallback fn);
  void setOnClosed(EventCallback fn);
  void setOnSent(EventCallback fn);

  // Sets the event of one slot; nothing for a slot outside 0-5 or a released one.
  void signalEvent(std::int32_t slot);

 private:
  friend unsigned __stdcall workerEntry(void* argument);
  friend struct SerialLinkProbe;  // tests

  LinkResult startWorker();

  // The worker (serial_worker.cpp), on its own thread. Its own state is the stop flag and a
  // send request held back while a write is under way.
  struct WorkerState {
    bool stop = false;
    bool sendHeld = false;
  };
  void runWorker();
  void readPhase(WorkerState& worker);
  void serveSlot(DWORD slot, WorkerState& worker);
  void readDone(WorkerState& worker);
  void writeDone(WorkerState& worker);
  void send(WorkerState& worker);
  void closeDown();
  bool live() const;
  void reportOpened();
  void reportByte();
  void reportSent();

  std::atomic<std::int32_t> running{0};
  char deviceName[11] = {};
  std::int32_t baudRate = 0;
  std::int32_t parity = 0;
  HANDLE events[kEventCount];
  HANDLE workerThread = INVALID_HANDLE_VALUE;
  HANDLE portHandle = INVALID_HANDLE_VALUE;
  OVERLAPPED readOverlapped;
  OVERLAPPED writeOverlapped;
  std::uint8_t writePending = 0;
  std::uint8_t readPending = 0;
  // Written by sendByte on the owner's thread, read by the worker: atomic, since a second
  // request may overwrite it while the worker takes the first.
  std::atomic<std::uint8_t> byteToSend{0};
  std::atomic<EventCallback> onOpened{nullptr};
  std::atomic<EventCallback> onClosed{nullptr};
  std::atomic<EventCallback> onSent{nullptr};
  std::atomic<ByteCallback> onByte{nullptr};

  // The worker's transfer buffers live here, not on the worker's stack, so that they outlive
  // every read and write the system may still be finishing after the port is closed.
  std::uint8_t receiveBuffer = 0;
  std::uint8_t sendBuffer = 0;  // the byte of the write under way; byteToSend may change meanwhile
  // bytesWaiting calls in progress, and kPortClosing once no worker may be querying the port:
  // the close-down waits for the calls in progress before it closes the handle.
  std::atomic<std::uint32_t> portUsers{kPortClosing};
  static constexpr std::uint32_t kPortClosing = 0x80000000u;
  DWORD lastOpenError = 0;  // the owner's thread only
};
