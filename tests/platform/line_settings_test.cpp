// DCB to tty settings, without a tty.
#include "platform/line_settings.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <ostream>

namespace {

using qavel::posix::ttySettingsFor;

// Fields not set here stay zero, DTR and RTS control among them, which the modem line test starts
// from. XonChar and XoffChar differ, so a mix-up of the two would show.
DCB lineDcb(DWORD baudRate, BYTE byteSize, BYTE parity, BYTE stopBits) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = baudRate;
  dcb.fBinary = 1;
  dcb.fParity = parity != NOPARITY;
  dcb.ByteSize = byteSize;
  dcb.Parity = parity;
  dcb.StopBits = stopBits;
  dcb.XonChar = 0x13;
  dcb.XoffChar = 0x19;
  return dcb;
}

// Settings as a program in a terminal leaves them: cooked, echoing, translating.
termios cooked() {
  // Nearly every flag here is the opposite of what a raw 8N1 line needs, so a flag the conversion
  // forgets to clear shows up in the checks.
  termios t{};
  t.c_iflag = ICRNL | IXON | IMAXBEL | IUTF8 | BRKINT;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = CS7 | PARENB | CREAD | HUPCL | CRTSCTS;
  t.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

TEST(TtySettingsFor, GivesARawBinaryLineAtTheDcbsFrame) {
  termios t{};
  ASSERT_EQ(ttySettingsFor(lineDcb(115200, 8, NOPARITY, ONESTOPBIT), cooked(), &t), ERROR_SUCCESS);
  EXPECT_EQ(cfgetispeed(&t), B115200);
  EXPECT_EQ(cfgetospeed(&t), B115200);
  // The starting settings have CS7, PARENB and CRTSCTS in this mask; only CS8 may be left.
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS), tcflag_t(CS8));
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
  // The output starts zeroed, so HUPCL can come only from the settings passed in as the current
  // ones.
  EXPECT_NE(t.c_cflag & HUPCL, 0u) << "what the DCB does not speak of stays";
  EXPECT_EQ(t.c_iflag, 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHOE | ISIG | IEXTEN), 0u);
  // With VMIN 1 and VTIME 0 a blocking read waits for at least one byte, with no timer.
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_EQ(t.c_cc[VSTART], 0x13);
  EXPECT_EQ(t.c_cc[VSTOP], 0x19);
}

struct FrameCase {
  const char* name;
  BYTE byteSize, parity, stopBits;
  tcflag_t cflags;  // CSIZE, PARENB, PARODD, CSTOPB
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FrameTest : public ::testing::TestWithParam<FrameCase> {};

// Each case starts from 7 data bits with even parity, so the cases without parity also prove that
// PARENB is cleared. E6_2 must end without PARODD, the only bit that tells odd from even.
TEST_P(FrameTest, MapsSizeParityAndStopBits) {
  const FrameCase& c = GetParam();
  termios t{};
  ASSERT_EQ(ttySettingsFor(lineDcb(9600, c.byteSize, c.parity, c.stopBits), cooked(), &t),
            ERROR_SUCCESS);
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), c.cflags);
  // Input parity checking is off in the starting settings and has to follow the DCB's parity.
  EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity != NOPARITY);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameTest,
    ::testing::Values(FrameCase{"N8_1", 8, NOPARITY, ONESTOPBIT, CS8},
                      FrameCase{"O7_1", 7, ODDPARITY, ONESTOPBIT, CS7 | PARENB | PARODD},
                      FrameCase{"E6_2", 6, EVENPARITY, TWOSTOPBITS, CS6 | PARENB | CSTOPB},
                      FrameCase{"N5_1", 5, NOPARITY, ONESTOPBIT, CS5}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row is an otherwise ordinary line with one unsupported value. Rate 0 needs refusing as
// well, since B0 in termios asks for a hang-up and not for a speed.
TEST(TtySettingsFor, RefusesWhatItDoesNotOffer) {
  const DCB refused[] = {lineDcb(12345, 8, NOPARITY, ONESTOPBIT),
                         lineDcb(0, 8, NOPARITY, ONESTOPBIT),
                         lineDcb(9600, 9, NOPARITY, ONESTOPBIT),
                         lineDcb(9600, 4, NOPARITY, ONESTOPBIT),
                         lineDcb(9600, 8, 3, ONESTOPBIT),  // mark parity
                         lineDcb(9600, 8, 4, ONESTOPBIT),  // space parity
                         lineDcb(9600, 5, NOPARITY, 1),    // one and a half stop bits
                         lineDcb(9600, 8, NOPARITY, 3)};
  for (const DCB& dcb : refused) {
    termios t = cooked();
    EXPECT_EQ(ttySettingsFor(dcb, cooked(), &t), DWORD(ERROR_INVALID_PARAMETER))
        << dcb.BaudRate << " " << int(dcb.ByteSize) << " " << int(dcb.Parity) << " "
        << int(dcb.StopBits);
  }
}

// DTR is switched on alone first, so swapped lines would be noticed; RTS must then add its bit and
// leave DTR's in place.
TEST(ModemLinesOn, HoldsOnlyWhatTheDcbDoesNotDisable) {
  DCB dcb = lineDcb(115200, 8, NOPARITY, ONESTOPBIT);
  EXPECT_EQ(qavel::posix::modemLinesOn(dcb), 0);
  dcb.fDtrControl = 1;
  EXPECT_EQ(qavel::posix::modemLinesOn(dcb), TIOCM_DTR);
  dcb.fRtsControl = 1;
  EXPECT_EQ(qavel::posix::modemLinesOn(dcb), TIOCM_DTR | TIOCM_RTS);
}

}  // namespace
