#include "app/video_check.h"

#include <gtest/gtest.h>

namespace {

TEST(ShowsNoWindow, OnlyTheTextModeAndOffScreenDrivers) {
  for (const char* name : {"caca", "aalib", "dummy", "offscreen", "evdev"}) {
    EXPECT_TRUE(showsNoWindow(name)) << name;
  }
  for (const char* name : {"x11", "wayland", "windib", "directx", "windows", "fbcon", "kmsdrm"}) {
    EXPECT_FALSE(showsNoWindow(name)) << name;
  }
}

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
  EXPECT_EQ(noDisplayReason("offscreen", "", ""),
            "no display: DISPLAY is not set (SDL could start only its \"offscreen\" driver, which "
            "opens no window)");
  EXPECT_EQ(noDisplayReason("aalib", nullptr, ":7"),
            "no display: the X server of DISPLAY=:7 cannot be reached (SDL could start only its "
            "\"aalib\" driver, which opens no window)");
#endif
}

}  // namespace
