#include "app/key_table.h"

#include <gtest/gtest.h>

namespace {

struct KeyCase {
  SDLKey key;
  KeyAction action;
  int port;
};

TEST(KeyTable, EachKeyGivesItsCommandAndEveryOtherKeyNothing) {
  const KeyCase cases[] = {
      {SDLK_ESCAPE, KeyAction::Quit, 0},  {SDLK_SPACE, KeyAction::Snapshot, 0},
      {SDLK_1, KeyAction::SelectPort, 1}, {SDLK_2, KeyAction::SelectPort, 2},
      {SDLK_3, KeyAction::SelectPort, 3}, {SDLK_4, KeyAction::SelectPort, 4},
      {SDLK_5, KeyAction::SelectPort, 5}, {SDLK_6, KeyAction::SelectPort, 6},
      {SDLK_7, KeyAction::SelectPort, 7}, {SDLK_8, KeyAction::SelectPort, 8},
      {SDLK_0, KeyAction::None, 0},       {SDLK_9, KeyAction::None, 0},
      {SDLK_KP1, KeyAction::None, 0},     {SDLK_KP8, KeyAction::None, 0},
      {SDLK_a, KeyAction::None, 0},       {SDLK_RETURN, KeyAction::None, 0},
      {SDLK_LSHIFT, KeyAction::None, 0},  {SDLK_q, KeyAction::None, 0},
  };
  for (const KeyCase& c : cases) {
    const KeyCommand command = commandForKey(c.key);
    EXPECT_EQ(command.action, c.action) << "key " << c.key;
    EXPECT_EQ(command.port, c.port) << "key " << c.key;
  }
}

}  // namespace
