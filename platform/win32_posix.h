// The few Win32 calls the serial link makes, provided on POSIX (Linux) so that serial/ compiles
// unchanged on both systems. Only serial/win32_api.h includes this header.
//
// How it works
// ------------
// Handles. Every object (event, thread, serial port) is reference counted and sits in one
// process-wide handle table. A HANDLE is a table index with a generation number, never a pointer,
// so NULL, INVALID_HANDLE_VALUE, a closed handle or any other stale value is recognised and fails
// with ERROR_INVALID_HANDLE instead of touching freed memory. Looking a handle up takes no lock.
// A wait takes its objects with a reference (under the table's lock), so closing a handle that
// another thread is waiting on is safe; any other use racing a close is the caller's fault.
//
// Events and waits. An event is an atomic flag plus a list of waiting threads. SetEvent on an
// event nobody waits for is a plain store and a load (a waiter about to sleep pays for the memory
// ordering with one membarrier() call; where the kernel lacks it, setters use a locked exchange).
// A wait that finds nothing signalled registers with every object it waits for and sleeps on its
// own condition variable. WaitForMultipleObjects waits for any one object, returns the lowest
// signalled slot and takes the signal of an auto-reset event it returns. A thread handle is
// signalled when the thread function returns.
//
// Serial ports. CreateFileA("COMn") resolves the name (environment variable QAVEL_COMn, else the
// n-th present /dev/ttyS* with a UART, /dev/ttyUSB*, /dev/ttyACM*; QueryDosDeviceA tells the
// path), takes the port's UUCP lock file (LCK..<device> in /run/lock or /var/lock; where that
// folder cannot be written the port opens without one), opens the tty non-blocking and holds it
// exclusively (flock and TIOCEXCL). What is no serial device is refused without being opened:
// by its device number, the user's own terminal (the controlling one, or one on standard input,
// output or error), /dev/tty, /dev/ptmx, /dev/console and the virtual consoles, the serial port
// the system console is on, and anything sysfs knows as no tty. CloseHandle gives the tty back as
// it was found: the settings it had before the open, its exclusivity cleared, the lock file
// removed. Why an open failed:
//   ERROR_FILE_NOT_FOUND       no such device (or a COMn that names none, or a path that leads
//                              nowhere: a symlink loop, a name too long), or no serial device
//                              (qavel::posix::notASerialDevice says what it is)
//   ERROR_ACCESS_DENIED        no permission to open the device (EACCES)
//   ERROR_PRIVILEGE_NOT_HELD   refused by a rule of the system's, not by permissions (EPERM)
//   ERROR_SHARING_VIOLATION    held by another program: its live lock file, a lock file this
//                              process may not read, flock or TIOCEXCL (EBUSY)
//   ERROR_GEN_FAILURE          no UART answers (EIO: a built-in port with none behind it)
//   ERROR_TOO_MANY_OPEN_FILES  out of descriptors (EMFILE, ENFILE), or of handles
//   ERROR_NOT_ENOUGH_MEMORY    out of memory, or no I/O thread could be started
//   ERROR_OPEN_FAILED          any other errno of the open
// SetCommState fails with ERROR_INVALID_PARAMETER when the device does not take the settings.
// (Windows itself reports a COM port held by another program as ERROR_ACCESS_DENIED.)
//
// Each open port has one I/O thread that blocks in poll() on the tty and a wake eventfd, and
// never wakes on a silent line. It reads whatever the tty has, in large reads, into the port's
// input queue (the driver's queue in Win32 terms, platform/input_queue.h), and completes pending
// overlapped reads and writes by filling their buffers and OVERLAPPED records and setting their
// events. ReadFile takes bytes already in the queue at once, so a burst costs no wait per byte.
// Back-pressure instead of loss: when the queue is full the I/O thread stops reading until the
// reader has freed a 16 KiB block, and meanwhile the kernel's tty buffer (then the sender) waits.
// ClearCommError counts the queue and the kernel's buffer; a byte still in the kernel's buffer
// is not yet "queued" for ReadFile, which then completes when the I/O thread brings it in.
//
// A hang-up (POLLHUP, end of file, EIO: an unplugged adapter, a closed pty) fails the pending
// read or write and every later one, once the bytes already queued have been taken. CloseHandle
// stops the I/O thread, completes every outstanding operation with ERROR_OPERATION_ABORTED and
// closes the tty; after it returns nothing touches the caller's buffers or OVERLAPPED records.
//
// Limits of this stand-in: the overlapped reads of one port are made by one thread at a time
// (writes and ClearCommError may come from any thread); every overlapped operation needs an event
// in hEvent; waits are for any one object (bWaitAll must be FALSE); a port is opened for reading
// and writing; its time-outs are all zero (a read waits until its whole count has arrived).
//
// Errors: every call reports failure the Win32 way, through its result and GetLastError (kept
// per thread); _beginthreadex returns 0 and sets errno, as the C runtime does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#ifndef WINAPI
#define WINAPI
#endif
#ifndef __stdcall
#define __stdcall
#endif

typedef void* HANDLE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* PVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef std::uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef unsigned int UINT;
typedef std::uintptr_t ULONG_PTR;
typedef std::intptr_t LONG_PTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INFINITE 0xffffffffu

// Wait results.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xffffffffu
#define MAXIMUM_WAIT_OBJECTS 64

// Overlapped status kept in OVERLAPPED::Internal while the operation is under way.
#define STATUS_PENDING 0x00000103u

// Error codes.
#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_OPEN_FAILED 110u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_IO_INCOMPLETE 996u
#define ERROR_IO_PENDING 997u
#define ERROR_PRIVILEGE_NOT_HELD 1314u

// CreateFileA.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define OPEN_EXISTING 3u
#define FILE_FLAG_OVERLAPPED 0x40000000u

// DCB values.
#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define ONESTOPBIT 0
#define TWOSTOPBITS 2
#define DTR_CONTROL_DISABLE 0x00
#define RTS_CONTROL_DISABLE 0x00

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

struct OVERLAPPED {
  ULONG_PTR Internal;      // STATUS_PENDING while under way, then the Win32 error code (0: done)
  ULONG_PTR InternalHigh;  // bytes transferred
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
typedef OVERLAPPED* LPOVERLAPPED;

struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  DWORD fRtsControl : 2;
  DWORD fAbortOnError : 1;
  DWORD fDummy2 : 17;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};
typedef DCB* LPDCB;
static_assert(sizeof(DCB) == 28, "DCB must have its Win32 size");

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
typedef COMMTIMEOUTS* LPCOMMTIMEOUTS;

struct COMSTAT {
  DWORD fCtsHold : 1;
  DWORD fDsrHold : 1;
  DWORD fRlsdHold : 1;
  DWORD fXoffHold : 1;
  DWORD fXoffSent : 1;
  DWORD fEof : 1;
  DWORD fTxim : 1;
  DWORD fReserved : 25;
  DWORD cbInQue;
  DWORD cbOutQue;
};
typedef COMSTAT* LPCOMSTAT;

// Last error of the calling thread.
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

// Handles, events and waits.
BOOL WINAPI CloseHandle(HANDLE object);
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCSTR name);
BOOL WINAPI SetEvent(HANDLE event);
BOOL WINAPI ResetEvent(HANDLE event);
DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll,
                                    DWORD milliseconds);

// Serial ports.
HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile);
BOOL WINAPI SetCommMask(HANDLE file, DWORD eventMask);
BOOL WINAPI SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
BOOL WINAPI SetCommState(HANDLE file, LPDCB dcb);
BOOL WINAPI ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status);
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                     LPOVERLAPPED overlapped);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                      LPOVERLAPPED overlapped);
BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                                BOOL wait);
// The device a DOS device name such as "COM3" stands for: here its path, as CreateFileA finds it.
DWORD WINAPI QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD max);

// C runtime thread start, as in <process.h>.
std::uintptr_t _beginthreadex(void* security, unsigned stackSize,
                              unsigned(__stdcall* startAddress)(void*), void* argument,
                              unsigned initFlag, unsigned* threadId);

// Beyond Win32, for what the programs say of a port: what the system tells of the port that
// fileName (as given to CreateFileA) stands for, found without opening it (an open raises a real
// port's modem lines, which resets some boards, and empties its buffers under another program).
namespace qavel::posix {

struct PortFacts {
  bool lockUnreadable = false;         // a lock file is there that this process may not read
  const char* lockNotAFile = nullptr;  // what is at the lock's name instead of a file: "a
                                       // folder", "a FIFO", ...; the lock cannot be checked
  std::string lockPath;                // the lock's path; "" when the name stands for nothing
  bool privileged = false;             // this process runs as root, whom permissions let pass
  // The device's owner and group (names, or numbers where the system has no name for them) and
  // permission bits; known is false when it cannot be looked at.
  bool permissionsKnown = false;
  std::string path;  // the device, links resolved
  std::string owner;
  std::string group;
  bool ownerNamed = true;  // the user database has a name for its owner (else owner is a number)
  bool groupNamed = true;  // the group database has a name for its group: a group one can join
  unsigned mode = 0;
  bool ownedByUser = false;      // its owner is this process's user
  bool inGroupNow = false;       // this process has its group (getegid, getgroups)
  bool inGroupDatabase = false;  // the group database makes the user a member of its group (a
                                 // session that began before the user joined lacks it still)
  bool onNoDevMount = false;     // it is on a file system mounted nodev: no device opens there
  bool hasAccessList = false;    // it has an access list (ACL), which decides beside its mode
  // The group that serial devices go to here, for a udev rule: dialout, or uucp where the group
  // database has no dialout; and whether the user is in it (the group database).
  std::string serialGroup;
  bool inSerialGroupDatabase = false;
  bool inSerialGroupNow = false;  // this process has it
  // What the device database says of it, for a udev rule that matches it: its kernel name, ""
  // where the database does not have it (a pseudo-terminal); its USB ids, "" for no USB device.
  std::string kernelName;
  std::string vendorId;
  std::string productId;
};
PortFacts portFacts(LPCSTR fileName);

// The live process that holds the port: its lock file's, else the one whose flock is on the
// device, else one that /proc shows with the device open; 0 when none is known.
DWORD portHolder(LPCSTR fileName);

// The error CreateFileA would give for fileName now, or ERROR_SUCCESS, told without opening it:
// from the path and what it is, the lock file, the device's permissions for this process's
// effective ids, its flock and, for a built-in port, whether sysfs knows a UART behind it. A
// program that holds the tty by TIOCEXCL alone shows only to an open.
DWORD portOpenForecast(LPCSTR fileName);

// What is there when fileName's path names something that is no serial device: "a folder", "a
// file", "a FIFO", "a socket", "a block device", "a device of another kind" (a character device
// that is no tty, as /dev/null), "the terminal this program runs in", ... (platform/device_kind.h);
// null when nothing is there, or it may be a serial device.
const char* notASerialDevice(LPCSTR fileName);

// Whether fileName's path names a serial port that the system console is on (/proc/consoles):
// one that is refused as no serial device is (ERROR_FILE_NOT_FOUND), without being opened, since
// the kernel writes its messages there and a login may be waiting on it for its input.
bool isSystemConsolePort(LPCSTR fileName);

}  // namespace qavel::posix
