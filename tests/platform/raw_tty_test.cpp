// A tty made a raw line for a program that uses its descriptor itself, over a real
// pseudo-terminal.
#include "platform/raw_tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/serial/pty_pair.h"

namespace {

using qavel::posix::isTtyBaudRate;
using qavel::posix::RawTtyResult;
using qavel::posix::setRawTty;

TEST(IsTtyBaudRate, TakesTheRatesATtyOffersAndNothingElse) {
  for (std::int64_t baud : {50, 9600, 115200, 230400, 921600, 4000000}) {
    EXPECT_TRUE(isTtyBaudRate(baud)) << baud;
  }
  // The last value is 4295082496, whose low 32 bits are 115200: it would pass if the rate were cut
  // to 32 bits before the check.
  for (std::int64_t baud :
       {std::int64_t{0}, std::int64_t{-115200}, std::int64_t{12345}, std::int64_t{115201},
        std::int64_t{4000001}, std::int64_t{115200} + (std::int64_t{1} << 32)}) {
    EXPECT_FALSE(isTtyBaudRate(baud)) << baud;
  }
}

// The device's end as a program in a terminal leaves it: cooked, echoing, translating, 7E1 with
// flow control.
void makeCooked(int fd) {
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  t.c_iflag |= ICRNL | IXON | IXOFF | ISTRIP;
  t.c_oflag |= OPOST | ONLCR;
  // CSIZE is a field of several bits, so it is cleared before CS7 goes in; with CS8 already set,
  // or-ing CS7 alone would leave eight bits.
  t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE)) | CS7 | PARENB | CSTOPB | CRTSCTS;
  t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

TEST(SetRawTty, MakesACookedTtyARawBinaryLineAtTheRate) {
  serial_test::PtyPair pty(/*keepSlave=*/true);
  makeCooked(pty.slave());
  ASSERT_EQ(setRawTty(pty.slave(), 115200), RawTtyResult::kDone);

  termios t{};
  ASSERT_EQ(tcgetattr(pty.slave(), &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B115200);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  // With these two values a read waits without a time limit until at least one byte is there.
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);

  // Every byte goes through as it is, a CR and the stop characters too.
  const std::uint8_t bytes[] = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F, 0xFF, 0x00};
  // Bytes written at the slave pass through output processing: with OPOST and ONLCR still on, 0x0A
  // would reach the master as 0x0D 0x0A.
  ASSERT_EQ(write(pty.slave(), bytes, sizeof bytes), ssize_t(sizeof bytes));
  std::uint8_t got[sizeof bytes] = {};
  std::size_t have = 0;
  // One read may bring just a part of the bytes, so the loop gathers until all eight are in.
  while (have < sizeof bytes) {
    const ssize_t n = read(pty.master(), got + have, sizeof bytes - have);
    ASSERT_GT(n, 0);
    have += std::size_t(n);
  }
  // Built from ranges, the strings keep the final 0x00 instead of ending at it.
  EXPECT_EQ(std::string(got, got + have), std::string(bytes, bytes + sizeof bytes));
}

TEST(SetRawTty, ARateNotOfferedChangesNothing) {
  serial_test::PtyPair pty(/*keepSlave=*/true);
  makeCooked(pty.slave());
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
  EXPECT_EQ(setRawTty(pty.slave(), 12345), RawTtyResult::kNoSuchRate);
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  // 9600 is what makeCooked set, so the refused rate has left the speed alone as well as the local
  // flags.
  EXPECT_EQ(cfgetospeed(&after), B9600);
}

TEST(SetRawTty, WhatIsNoTtyCannotBeRead) {
  char path[] = "/tmp/qavel-raw-tty-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The open descriptor keeps the file usable without its name, so nothing stays in /tmp even if a
  // later check fails.
  unlink(path);
  // Cleared so that a value left by an earlier call cannot pass for the ENOTTY expected below.
  errno = 0;
  EXPECT_EQ(setRawTty(fd, 115200), RawTtyResult::kCannotRead);
  EXPECT_EQ(errno, ENOTTY);
  close(fd);
}

}  // namespace
