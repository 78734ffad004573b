// The viewer's keys. Every command acts on the release of its key, never on the press.
#pragma once

#include <SDL_keysym.h>

#include <cstdint>

enum class KeyAction { None, Quit, SelectPort, Snapshot };

struct KeyCommand {
  KeyAction action;
  std::int8_t port;  // 1 to 8 for SelectPort, 0 otherwise
};

// Escape quits, 1-8 pick COM1-COM8, Space saves a snapshot; every other key does nothing
// (0, 9 and the keypad's digits included). Modifiers do not matter.
KeyCommand commandForKey(SDLKey key);
