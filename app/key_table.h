// The viewer's keys. Every command acts on the release of its key, never on the press.
#pragma once

#include <SDL_keysym.h>

#include <bitset>
#include <cstdint>

enum class KeyAction { None, Quit, SelectPort, Snapshot };

struct KeyCommand {
  KeyAction action;
  std::int8_t port;  // 1 to 8 for SelectPort, 0 otherwise
};

// What a key event's scan code means for the number row, by video driver. SDL 1.2 reports the
// layout's unshifted symbol as the key (on a French layout "&", "é", ... in the row of digits),
// so the row's place comes from the scan code, which differs from one driver to the next.
enum class NumberRowCodes {
  Unknown,     // a driver whose scan codes are not known here: the key symbol alone counts
  XKeycodes,   // X keycodes, 1 to 8 at 10 to 17 (evdev and the older xfree86 codes alike): the
               // classic x11 and dga drivers, and sdl12-compat on Linux, whatever SDL2's driver
  PcScanCodes  // PC scan codes of set 1, 1 to 8 at 0x02 to 0x09: windib, directx and
               // sdl12-compat's "windows"
};

// The codes of the driver SDL_VideoDriverName names.
NumberRowCodes numberRowCodesOf(const char* videoDriver);

// Escape quits, 1-8 pick COM1-COM8, Space saves a snapshot; every other key does nothing
// (0, 9 and the keypad's digits included). Modifiers do not matter. The key in the n-th place of
// the number row (n = 1 to 8) picks COMn whatever the layout types there, where row tells how
// to find it in scanCode.
KeyCommand commandForKey(SDLKey key, std::uint8_t scanCode = 0,
                         NumberRowCodes row = NumberRowCodes::Unknown);

// The keys pressed while the window had the keyboard and not released since: a command acts on
// the release of a key whose press the window had. A key pressed in another window and released
// in this one does nothing, such as a desktop's shortcut that brings the viewer forward (Super+3,
// a window manager's Mod+3 for the viewer's workspace): classic SDL reports that release, and
// would pick COM3. A key still held when the window loses the keyboard counts as released then,
// on both SDL builds: SDL reports its release at that moment. A key is told by its scan code;
// classic SDL's releases on that loss carry none, and are told by their symbol.
class KeysDown {
 public:
  void press(SDLKey key, std::uint8_t scanCode);
  // Whether the window had the key's press; forgets it. A release without a scan code gets the
  // press's.
  bool release(SDLKey key, std::uint8_t* scanCode);

 private:
  std::bitset<256> scanCodes_;
  std::bitset<SDLK_LAST> keys_;
  std::uint8_t scanCodeOf_[SDLK_LAST] = {};  // each held key's scan code, by symbol
};
