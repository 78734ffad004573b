// Port selection against a real serial link on a pseudo-terminal, with SDL's dummy video driver
// standing in for the window. The test thread is the main thread and serves the worker's
// hand-overs the way the event loop does.
#include "app/port_selection.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/captions.h"
#include "app/main_thread_calls.h"
#include "app/present_frame.h"
#include "common/stderr_lines.h"
#include "protocol/frame_store.h"
#include "tests/serial/pty_pair.h"

namespace {

using app::link;
using app::portName;

const std::string kPrompt = "Selected Com Port (1-8)";

std::string caption() {
  char* title = nullptr;
  SDL_WM_GetCaption(&title, nullptr);
  return title ? title : "";
}

// Serves hand-overs until pred holds; false after ten seconds.
template <class Pred>
bool serveUntil(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    serveMainThreadCalls();
    std::this_thread::yield();
  }
  return true;
}

// The device's end of a pseudo-terminal, the viewer's end mapped to COMn.
struct Device {
  explicit Device(unsigned comNumber) : com(pty, comNumber) {}
  int master() const { return pty.master(); }
  void send(const std::vector<std::uint8_t>& bytes) const { pty.send(bytes); }

  serial_test::PtyPair pty;
  serial_test::ComMapping com;
};

class PortSelection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    screen = SDL_SetVideoMode(kScreenWidth, kScreenHeight, 32, SDL_SWSURFACE);
    ASSERT_NE(screen, nullptr) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override {
    resetMainThreadCallsForTest();
    adoptMainThread();
    resetPortSelectionForTest();
    for (int n = 1; n <= 8; ++n) unsetenv(("QAVEL_COM" + std::to_string(n)).c_str());
    setPromptCaptionNow();
    clearFrameStore();
  }
  void TearDown() override { resetPortSelectionForTest(); }
};

TEST_F(PortSelection, FirstDigitOpensItsPortAndLaterDigitsDoNothing) {
  Device com3(3), com5(5);
  selectPort(3);
  ASSERT_NE(link, nullptr);
  EXPECT_STREQ(portName, "COM3");
  ASSERT_TRUE(serveUntil([] { return caption() == "Qavel Screen Capture - COM3"; })) << caption();

  SerialLink* first = link;
  selectPort(5);
  EXPECT_EQ(link, first);
  EXPECT_STREQ(portName, "COM3");
  EXPECT_EQ(caption(), "Qavel Screen Capture - COM3");

  closeLink();
  EXPECT_EQ(link, nullptr);
  EXPECT_EQ(caption(), kPrompt) << "the worker's prompt is applied before closeLink returns";
}

TEST_F(PortSelection, ANumberAboveEightOpensCom8) {
  Device com8(8);
  selectPort(12);
  EXPECT_STREQ(portName, "COM8");
  EXPECT_TRUE(serveUntil([] { return caption() == "Qavel Screen Capture - COM8"; })) << caption();
}

TEST_F(PortSelection, APortThatCannotBeOpenedSaysWhyOnceAndKeepsTheLinkAndThePrompt) {
  setenv("QAVEL_COM4", "/nonexistent/qavel-port", 1);
  Device com2(2);
  testing::internal::CaptureStderr();
  selectPort(4);
  ASSERT_NE(link, nullptr) << "a dead link is kept";
  selectPort(2);
  EXPECT_TRUE(stderrWritten(std::chrono::seconds(5)));  // its own thread writes the line
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(said,
            "qavel-viewer: cannot open COM4 (/nonexistent/qavel-port): No such device; check that "
            "it is plugged in\n");
  EXPECT_STREQ(portName, "COM4");
  serveMainThreadCalls();
  EXPECT_EQ(caption(), kPrompt);
  closeLink();  // no worker to wait for: returns at once
  EXPECT_EQ(link, nullptr);
}

TEST_F(PortSelection, APortOpenedSaysNothing) {
  Device com2(2);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(selectNamedPort(com2.com.name(), "COM2"));
  ASSERT_TRUE(serveUntil([] { return caption() == "Qavel Screen Capture - COM2"; })) << caption();
  closeLink();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(PortSelection, APortNamedAtStartThatCannotBeOpenedIsNamedAsTheUserNamedIt) {
  // A device path reaches the link through a COM name of its own; the message names the path.
  setenv("QAVEL_COM7", "/nonexistent/ttyUSB9", 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(selectNamedPort("COM7", "/nonexistent/ttyUSB9"));
  EXPECT_TRUE(stderrWritten(std::chrono::seconds(5)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "qavel-viewer: cannot open /nonexistent/ttyUSB9: No such device; check that it is "
            "plugged in\n");
  EXPECT_EQ(caption(), kPrompt);
}

TEST_F(PortSelection, BytesFromTheDeviceBecomeFramesInTheWindow) {
  Device com1(1);
  selectPort(1);
  ASSERT_TRUE(serveUntil([] { return caption() == "Qavel Screen Capture - COM1"; }));
  com1.send({0x00, 0x02, 0x00, 0x01, 0x27, 0x18, 0xFF});  // 2 x 1: white, orange
  const auto* pixels = static_cast<const std::uint32_t*>(screen->pixels);
  ASSERT_TRUE(serveUntil([&] { return pixels[0] == 0xFFFFFF && pixels[1] == 0xFF9F17; }));
  FrameStoreLock hold;
  EXPECT_EQ(frameStore.width, 2);
  EXPECT_EQ(frameStore.height, 1);
}

TEST_F(PortSelection, ClosingWhileFramesStreamWaitsForTheWorkerWithoutHanging) {
  for (int round = 0; round < 5; ++round) {
    Device com6(6);
    selectPort(6);
    ASSERT_TRUE(serveUntil([] { return caption() == "Qavel Screen Capture - COM6"; }));
    std::atomic<bool> stop{false};
    std::thread streamer([&] {
      fcntl(com6.master(), F_SETFL, O_NONBLOCK);
      const std::vector<std::uint8_t> frame = {0x00, 0x03, 0x00, 0x01, 1, 2, 3, 0xFF};
      while (!stop) {
        if (write(com6.master(), frame.data(), frame.size()) < 0 && errno != EAGAIN) break;
      }
    });
    // Let some frames through, so the worker is likely waiting for a drawing at the close.
    serveUntil([] {
      FrameStoreLock hold;
      return frameStore.width == 3;
    });
    closeLink();
    stop = true;
    streamer.join();
    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(caption(), kPrompt);
    resetPortSelectionForTest();
  }
}

// Whether this process has path open.
bool holds(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && (target == path || target == path + " (deleted)")) return true;
  }
  return false;
}

// The exit handlers run stopLinkAtExit when SDL may be unusable already (Xlib's exit on a lost X
// server runs them): no call the worker parks may run from then on, whether a caption change (the
// device has gone, so the worker ends) or a drawing (frames streaming), and yet the link must stop
// and close the port. The pauses put the stop before and after the worker has parked its call.
TEST_F(PortSelection, StopAtExitRunsNoParkedCallYetStopsTheLinkAndClosesThePort) {
  for (int round = 0; round < 8; ++round) {
    const bool unplug = round % 2 == 0;
    SCOPED_TRACE(std::string(unplug ? "unplugged" : "streaming") + ", round " +
                 std::to_string(round));
    resetMainThreadCallsForTest();
    adoptMainThread();
    resetPortSelectionForTest();
    Device com7(7);
    selectPort(7);
    ASSERT_TRUE(serveUntil([] { return caption() == "Qavel Screen Capture - COM7"; }));
    std::atomic<bool> stop{false};
    std::thread streamer;
    if (unplug) {
      com7.pty.closeMaster();
    } else {
      streamer = std::thread([&] {
        fcntl(com7.master(), F_SETFL, O_NONBLOCK);
        const std::vector<std::uint8_t> frame = {0x00, 0x02, 0x00, 0x01, 0x27, 0x18, 0xFF};
        while (!stop) {
          if (write(com7.master(), frame.data(), frame.size()) < 0 && errno != EAGAIN) break;
        }
      });
    }
    SDL_WM_SetCaption("exiting", nullptr);
    std::memset(screen->pixels, 0x5A, std::size_t(screen->pitch) * screen->h);
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * (round / 2)));

    stopLinkAtExit();
    const bool closed = !holds(com7.pty.path());
    stop = true;
    if (streamer.joinable()) streamer.join();

    EXPECT_EQ(link, nullptr);
    EXPECT_TRUE(closed) << "the port is closed";
    EXPECT_EQ(caption(), "exiting") << "no caption change ran once the exit had begun";
    const auto* pixels = static_cast<const std::uint8_t*>(screen->pixels);
    EXPECT_TRUE(std::all_of(pixels, pixels + std::size_t(screen->pitch) * screen->h,
                            [](std::uint8_t b) { return b == 0x5A; }))
        << "no drawing ran once the exit had begun";
  }
  resetMainThreadCallsForTest();
  adoptMainThread();
}

}  // namespace
