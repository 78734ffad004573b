// DCB to termios for the POSIX stand-in's SetCommState.
#include "platform/line_settings.h"

#include <sys/ioctl.h>

namespace qavel::posix {

// Only an exact table match counts, with no rounding to a near rate: 9600 gives B9600, while 9601
// and 0 fall through to B0, which ttySettingsFor takes as a refusal.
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

namespace {

// CSIZE, PARENB, PARODD and CSTOPB for the DCB's frame; false for one not offered.
bool frameBits(const DCB& dcb, tcflag_t* bits) {
  static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // This check must come before the lookup, since ByteSize - 5 is the index: 5 gives entry 0 (CS5)
  // and 8 gives entry 3 (CS8).
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return false;
  *bits = kSizes[dcb.ByteSize - 5];
  switch (dcb.Parity) {
    case NOPARITY:
      break;
    case ODDPARITY:
      *bits |= PARENB | PARODD;
      break;
    case EVENPARITY:
      *bits |= PARENB;
      break;
    default:
      return false;
  }
  switch (dcb.StopBits) {
    case ONESTOPBIT:
      return true;
    case TWOSTOPBITS:
      *bits |= CSTOPB;
      return true;
    default:
      return false;
  }
}

}  // namespace

// Both checks run before the first write, so a refused DCB leaves *settings untouched. Flags not
// named below keep their value from current.
DWORD ttySettingsFor(const DCB& dcb, const termios& current, termios* settings) {
  const speed_t speed = speedFor(dcb.BaudRate);
  tcflag_t frame = 0;
  if (speed == B0 || !frameBits(dcb, &frame)) return ERROR_INVALID_PARAMETER;

  *settings = current;
  // Raw binary: no echo, no line editing, no signals, no translation in either direction.
  settings->c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                 IXOFF | IXANY | INPCK | IGNPAR | IMAXBEL | IUTF8);
  // With IGNPAR and PARMRK cleared above, a byte that fails this check is read as a zero byte.
  if (dcb.fParity) settings->c_iflag |= INPCK;
  if (dcb.fOutX) settings->c_iflag |= IXON;
  if (dcb.fInX) settings->c_iflag |= IXOFF;
  settings->c_oflag &= ~tcflag_t(OPOST);
  settings->c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE |
                                 ICANON | ISIG | IEXTEN | TOSTOP);
  // CSIZE is a field of several bits, so it is cleared before frame is merged: CS5 ORed onto an
  // old CS8 would still read as CS8. A leftover CMSPAR would turn odd or even parity into mark or
  // space.
  settings->c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  settings->c_cflag |= CREAD | CLOCAL | frame;
  if (dcb.fOutxCtsFlow) settings->c_cflag |= CRTSCTS;
  // A blocking read returns once one byte is there, with no timer.
  settings->c_cc[VMIN] = 1;
  settings->c_cc[VTIME] = 0;
  settings->c_cc[VSTART] = cc_t(dcb.XonChar);
  settings->c_cc[VSTOP] = cc_t(dcb.XoffChar);
  ::cfsetispeed(settings, speed);
  ::cfsetospeed(settings, speed);
  return ERROR_SUCCESS;
}

tcflag_t frameBitsToCheck(bool pseudoTerminal) {
  return pseudoTerminal ? tcflag_t(PARODD | CSTOPB) : tcflag_t(CSIZE | PARENB | PARODD | CSTOPB);
}

int modemLinesOn(const DCB& dcb) {
  // Any setting but DISABLE counts as on, handshake modes included; with both disabled the result
  // is 0.
  return (dcb.fDtrControl != DTR_CONTROL_DISABLE ? TIOCM_DTR : 0) |
         (dcb.fRtsControl != RTS_CONTROL_DISABLE ? TIOCM_RTS : 0);
}

}  // namespace qavel::posix
