/*
 * Checks how the program explains a missing display, and the two helpers behind that. The message
 * tests pass in the driver, the user's choice, DISPLAY and a ready-made server answer, so they
 * need no X server. The stderr test swaps descriptor 2 for a pipe and looks at both what was held
 * and what got through. Expected texts differ on Windows, where DISPLAY plays no part, and the
 * last two tests are left out there.
 */
#include "app/video_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/held_back_stderr.h"
#include "app/x_server_probe.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

TEST(ShowsNoWindow, OnlyTheTextModeAndOffScreenDrivers) {
  for (const char* name : {"caca", "aalib", "dummy", "offscreen", "evdev"}) {
    EXPECT_TRUE(showsNoWindow(name)) << name;
  }
  for (const char* name : {"x11", "wayland", "windib", "directx", "windows", "fbcon", "kmsdrm"}) {
    EXPECT_FALSE(showsNoWindow(name)) << name;
  }
}

// The arguments are the driver in use, the driver asked for and DISPLAY. A windowless driver gives
// no reason when it is the very one asked for.
TEST(NoDisplayReason, IsEmptyForAWindowOrADriverTheUserAskedFor) {
  EXPECT_EQ(noDisplayReason("x11", nullptr, ":0"), "");
  EXPECT_EQ(noDisplayReason("windib", nullptr, nullptr), "");
  EXPECT_EQ(noDisplayReason("dummy", "dummy", nullptr), "");
  EXPECT_EQ(noDisplayReason("caca", "caca", nullptr), "");
}

TEST(NoDisplayReason, NamesTheCauseAndTheDriverSdlFellBackTo) {
#ifdef _WIN32
  EXPECT_EQ(noDisplayReason("dummy", nullptr, nullptr),
            "no display (SDL could start only its \"dummy\" driver, which opens no window)");
#else
  EXPECT_EQ(noDisplayReason("caca", nullptr, nullptr),
            "no display: DISPLAY is not set (SDL could start only its \"caca\" driver, which opens "
            "no window)");
  // Empty strings count as unset, both for the driver asked for and for DISPLAY.
  EXPECT_EQ(noDisplayReason("offscreen", "", ""),
            "no display: DISPLAY is not set (SDL could start only its \"offscreen\" driver, which "
            "opens no window)");
  // With no server answer passed, a DISPLAY that is set is reported as unreachable.
  EXPECT_EQ(noDisplayReason("aalib", nullptr, ":7"),
            "no display: the X server of DISPLAY=:7 cannot be reached (SDL could start only its "
            "\"aalib\" driver, which opens no window)");
  XServerAnswer refused;
  refused.refusal = "Authorization required, but no authorization protocol specified";
  EXPECT_EQ(noDisplayReason("caca", nullptr, ":7", refused),
            "no display: the X server of DISPLAY=:7 refused the connection: Authorization "
            "required, but no authorization protocol specified (SDL could start only its \"caca\" "
            "driver, which opens no window)");
  // A server that has come up since SDL tried it: no cause to name.
  XServerAnswer answered;
  answered.answered = true;
  EXPECT_EQ(noDisplayReason("caca", nullptr, ":7", answered),
            "no display (SDL could start only its \"caca\" driver, which opens no window)");
#endif
}

TEST(InitFailureReason, AddsWhyThereIsNoXDisplayWhenXIsWhatTheUserWants) {
#ifdef _WIN32
  EXPECT_EQ(initFailureReason("No available video device", nullptr, nullptr),
            "No available video device");
#else
  EXPECT_EQ(initFailureReason("No available video device", "x11", nullptr),
            "No available video device (DISPLAY is not set)");
  // No driver asked for counts as wanting X, so the cause is added here too.
  EXPECT_EQ(initFailureReason("x11 not available", nullptr, ":3"),
            "x11 not available (the X server of DISPLAY=:3 cannot be reached)");
  XServerAnswer answered;
  answered.answered = true;
  EXPECT_EQ(initFailureReason("Couldn't find matching GLX visual", "x11", ":3", answered),
            "Couldn't find matching GLX visual");
  // Another driver asked for: its failure has nothing to do with X.
  EXPECT_EQ(initFailureReason("wayland not available", "wayland", nullptr),
            "wayland not available");
  EXPECT_EQ(initFailureReason("No available video device", "nonsense", ":3"),
            "No available video device");
#endif
}

#ifndef _WIN32
TEST(HeldBackStderr, TakesWhatLibrariesWriteAndNeverBlocksThemThenPutsTheStreamBack) {
  int pipeEnds[2];
  // Non-blocking, so that the read at the end returns at once if nothing got through; the write
  // end is still open then, and a blocking read would wait forever.
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK), 0);
  // Anything still buffered goes to the real stderr before the pipe takes its place.
  std::fflush(stderr);
  const int realStderr = ::dup(2);
  ASSERT_GE(::dup2(pipeEnds[1], 2), 0);  // "the terminal"
  std::string held;
  {
    HeldBackStderr said;
    std::fprintf(stderr, "through stdio, ");
    ASSERT_EQ(::write(2, "through write(2)\n", 17), 17);
    // More than a pipe holds: a writer must not wait for a reader that comes only later.
    const std::string lots(200000, 'x');
    // The write must report all 200000 bytes as taken, although most of them are dropped.
    ASSERT_EQ(::write(2, lots.data(), lots.size()), ssize_t(lots.size()));
    // release hands over the text and also puts the stream back: "after" is written while said
    // still exists, yet must reach the pipe.
    held = said.release();
    std::fprintf(stderr, "after");
    std::fflush(stderr);
  }
  ::dup2(realStderr, 2);
  ::close(realStderr);
  char reached[64] = "";
  const ssize_t got = ::read(pipeEnds[0], reached, sizeof reached);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  // A failed read gives -1, taken as empty text. Held text that leaked through would show up
  // before "after".
  EXPECT_EQ(std::string(reached, got > 0 ? std::size_t(got) : 0), "after");
  // The two messages are 15 and 17 bytes, so byte 33 is the first x; this shows that both routes
  // are caught, in order.
  EXPECT_EQ(held.substr(0, 33), "through stdio, through write(2)\nx");
  // Of the 200032 bytes written, the first 65536 are kept.
  EXPECT_EQ(held.size(), 65536u);
}

TEST(ProbeXServer, NoDisplayOrNoServerThereGivesNoAnswer) {
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // compile.
  for (const char* display : {static_cast<const char*>(nullptr), "", ":4399", "garbage!!"}) {
    const XServerAnswer answer = probeXServer(display);
    EXPECT_FALSE(answer.answered) << (display ? display : "null");
    EXPECT_EQ(answer.refusal, "") << (display ? display : "null");
  }
}
#endif

}  // namespace
