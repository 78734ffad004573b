// The pseudo-terminal as the viewer sees it, files, and the pacer's arithmetic (no timing).
#include "tools/qavel-sim/line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "tests/tools/sim_test_files.h"
#include "tools/qavel-sim/frame.h"

namespace {

// No test sets this flag; its address goes to every call that takes a stop flag, so a wait or
// write here can't end because a stop was asked for.
volatile std::sig_atomic_t noStop = 0;

// Reads what the device end has, until `expected` bytes have come or nothing comes for a while.
std::vector<std::uint8_t> readUpTo(int fd, std::size_t expected) {
  // The result can be shorter than `expected` when the line goes quiet, and longer too, since one
  // read takes whatever is there up to 4096 bytes. Comparing the whole vector therefore also
  // catches surplus bytes.
  std::vector<std::uint8_t> got;
  std::uint8_t buf[4096];
  while (got.size() < expected) {
    pollfd p{fd, POLLIN, 0};
    // The two seconds start anew for each piece, so a slow line isn't cut off, while a silent one
    // ends the loop instead of hanging the test.
    if (poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(qsim::openPty(line_, error)) << error;
  }
  void TearDown() override { qsim::closeLine(line_); }
  // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_NONBLOCK makes a
  // read without data return at once. The caller owns the descriptor and must close it, as an open
  // one counts as a viewer.
  int openDeviceEnd() { return open(line_.name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }

  qsim::Line line_;
};

TEST_F(Pty, NobodyHasTheDeviceEndOpenUntilTheViewerOpensIt) {
  EXPECT_EQ(line_.kind, qsim::LineKind::Pty);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(line_.name.rfind("/dev/", 0), 0u) << line_.name;
  EXPECT_TRUE(qsim::ptyReaderAbsent(line_));
  const int viewer = openDeviceEnd();
  ASSERT_GE(viewer, 0);
  EXPECT_FALSE(qsim::ptyReaderAbsent(line_));
  close(viewer);
  EXPECT_TRUE(qsim::ptyReaderAbsent(line_));
}

TEST_F(Pty, TheViewerReadsTheFrameBytesUnchanged) {
  const int viewer = openDeviceEnd();
  ASSERT_GE(viewer, 0);
  ASSERT_TRUE(qsim::waitForReader(line_, &noStop));
  // Every byte value, including those a terminal would otherwise translate (CR, LF, ^C, ^S, DEL).
  qsim::Frame frame = qsim::makeFrame(255, 40, 0);
  for (std::size_t i = 0; i < frame.pixels.size(); ++i)
    frame.pixels[i] = static_cast<std::uint8_t>(i % 255);
  const auto bytes = qsim::encodeFrame(frame);
  qsim::Pacer pacer(0);
  std::string error;
  // Written in pieces while the viewer reads, as the pty holds only a few kilobytes.
  std::vector<std::uint8_t> got;
  // Each piece is read back before the next is written, so at most 1000 bytes wait in the pty.
  // Writing and reading share one thread, and nobody would empty a full pty during a longer write.
  for (std::size_t off = 0; off < bytes.size(); off += 1000) {
    const std::size_t n = std::min<std::size_t>(1000, bytes.size() - off);
    ASSERT_EQ(qsim::writeAll(line_, bytes.data() + off, n, pacer, &noStop, error),
              qsim::WriteResult::Done)
        << error;
    const auto part = readUpTo(viewer, n);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, bytes);
  close(viewer);
}

TEST_F(Pty, WritingAfterTheViewerClosedReportsItGone) {
  const int viewer = openDeviceEnd();
  ASSERT_GE(viewer, 0);
  close(viewer);
  const std::uint8_t bytes[3] = {1, 2, 3};
  qsim::Pacer pacer(0);
  std::string error;
  EXPECT_EQ(qsim::writeAll(line_, bytes, 3, pacer, &noStop, error), qsim::WriteResult::ReaderGone);
}

TEST_F(Pty, WhatAClosedViewerLeftUnreadIsNotDeliveredToTheNextOne) {
  int viewer = openDeviceEnd();
  ASSERT_GE(viewer, 0);
  // 3000 bytes must fit in the pty unread, since the write has to finish with nobody reading.
  const std::vector<std::uint8_t> stale(3000, 0x42);
  qsim::Pacer pacer(0);
  std::string error;
  ASSERT_EQ(qsim::writeAll(line_, stale.data(), stale.size(), pacer, &noStop, error),
            qsim::WriteResult::Done);
  close(viewer);  // without reading
  // The discard comes between the close and the next open, so it can't touch bytes meant for the
  // second viewer.
  qsim::discardStaleBytes(line_);

  viewer = openDeviceEnd();
  ASSERT_GE(viewer, 0);
  // None of these bytes is 0x42, so a stale byte in front of them would break the comparison
  // below.
  const std::vector<std::uint8_t> fresh = {0x00, 0x01, 0x00, 0x01, 0x07, 0xFF};
  ASSERT_EQ(qsim::writeAll(line_, fresh.data(), fresh.size(), pacer, &noStop, error),
            qsim::WriteResult::Done);
  EXPECT_EQ(readUpTo(viewer, fresh.size()), fresh);
  close(viewer);
}

TEST(OutputFile, HoldsExactlyTheBytesWritten) {
  TempDir dir;
  qsim::Line line;
  std::string error;
  ASSERT_TRUE(qsim::openOutputFile(dir.path("out.bin"), line, error)) << error;
  const auto bytes = qsim::encodeFrame(qsim::palettePattern(32, 16));
  qsim::Pacer pacer(0);
  ASSERT_EQ(qsim::writeAll(line, bytes.data(), bytes.size(), pacer, &noStop, error),
            qsim::WriteResult::Done);
  qsim::closeLine(line);
  EXPECT_EQ(readFileBytes(dir.path("out.bin")), bytes);
}

TEST(OutputFile, AFolderThatDoesNotExistIsAnError) {
  qsim::Line line;
  std::string error;
  EXPECT_FALSE(qsim::openOutputFile("/nonexistent-dir/out.bin", line, error));
  EXPECT_NE(error.find("/nonexistent-dir/out.bin"), std::string::npos);
}

TEST(Device, APathThatIsNotATerminalOrABadRateIsRefused) {
  TempDir dir;
  // The file exists, so the refusal can't come from a missing path.
  writeFileBytes(dir.path("plain"), {});
  qsim::Line line;
  std::string error;
  EXPECT_FALSE(qsim::openDevice(dir.path("plain"), 115200, line, error));
  EXPECT_FALSE(error.empty());
  // Without this, text left by the first refusal could still be there when the second one is
  // checked.
  error.clear();
  EXPECT_FALSE(qsim::openDevice(dir.path("plain"), 12345, line, error));
  EXPECT_NE(error.find("12345"), std::string::npos);
}

TEST(Pacer, ChunksAreAboutFiveMillisecondsOfTheLineOrEverythingWhenNotPacing) {
  // At 11520 bytes a second, 5 ms is 57.6 bytes, cut to 57. At 10 bytes a second it is 0.05, yet
  // the chunk must be 1, or nothing would ever be sent. Rate 0 means no pacing, with 65536 as the
  // largest chunk, and no chunk exceeds what is left.
  EXPECT_EQ(qsim::Pacer(11520).chunkSize(76805), 57u);
  EXPECT_EQ(qsim::Pacer(11520).chunkSize(10), 10u);
  EXPECT_EQ(qsim::Pacer(10).chunkSize(100), 1u);
  EXPECT_EQ(qsim::Pacer(0).chunkSize(76805), 65536u);
  EXPECT_EQ(qsim::Pacer(0).chunkSize(5), 5u);
}

}  // namespace
