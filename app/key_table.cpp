#include "app/key_table.h"

#include <cstring>

namespace {

// The place in the number row (1 for the key left of 2, ...) of a scan code, or 0.
int numberRowPlace(std::uint8_t scanCode, NumberRowCodes row) {
  int first = 0;
  switch (row) {
    case NumberRowCodes::XKeycodes:
      first = 10;
      break;
    case NumberRowCodes::PcScanCodes:
      first = 0x02;
      break;
    case NumberRowCodes::Unknown:
      return 0;
  }
  const int place = scanCode - first + 1;
  return place >= 1 && place <= 10 ? place : 0;
}

}  // namespace

NumberRowCodes numberRowCodesOf(const char* videoDriver) {
  if (videoDriver == nullptr) return NumberRowCodes::Unknown;
  // sdl12-compat makes X keycodes up from SDL2's scan codes on Linux, whichever of SDL2's
  // drivers runs, and subtracts 8 from them on Windows; SDL2's driver names are its own.
  static const char* const kX[] = {"x11", "dga", "wayland", "kmsdrm"};
  static const char* const kPc[] = {"windib", "directx", "windows"};
  for (const char* name : kX) {
    if (std::strcmp(videoDriver, name) == 0) return NumberRowCodes::XKeycodes;
  }
  for (const char* name : kPc) {
    if (std::strcmp(videoDriver, name) == 0) return NumberRowCodes::PcScanCodes;
  }
  return NumberRowCodes::Unknown;
}

KeyCommand commandForKey(SDLKey key, std::uint8_t scanCode, NumberRowCodes row) {
  if (key == SDLK_ESCAPE) return {KeyAction::Quit, 0};
  if (key == SDLK_SPACE) return {KeyAction::Snapshot, 0};
  const int place = numberRowPlace(scanCode, row);
  if (place >= 1 && place <= 8) return {KeyAction::SelectPort, static_cast<std::int8_t>(place)};
  // Places 9 and 10 are 9 and 0, whatever they type.
  if (place == 0 && key >= SDLK_1 && key <= SDLK_8) {
    return {KeyAction::SelectPort, static_cast<std::int8_t>(key - SDLK_0)};
  }
  return {KeyAction::None, 0};
}

void KeysDown::press(SDLKey key, std::uint8_t scanCode) {
  if (scanCode != 0) scanCodes_.set(scanCode);
  if (key > SDLK_UNKNOWN && key < SDLK_LAST) {
    keys_.set(key);
    scanCodeOf_[key] = scanCode;
  }
}

bool KeysDown::release(SDLKey key, std::uint8_t* scanCode) {
  const bool known = key > SDLK_UNKNOWN && key < SDLK_LAST;
  bool wasDown = false;
  if (*scanCode != 0) {
    wasDown = scanCodes_.test(*scanCode);
    scanCodes_.reset(*scanCode);
    if (known && scanCodeOf_[key] == *scanCode) keys_.reset(key);
  } else if (known) {
    wasDown = keys_.test(key);
    keys_.reset(key);
    *scanCode = scanCodeOf_[key];
    scanCodes_.reset(*scanCode);
  }
  return wasDown;
}
