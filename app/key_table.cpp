#include "app/key_table.h"

KeyCommand commandForKey(SDLKey key) {
  if (key == SDLK_ESCAPE) return {KeyAction::Quit, 0};
  if (key == SDLK_SPACE) return {KeyAction::Snapshot, 0};
  if (key >= SDLK_1 && key <= SDLK_8) {
    return {KeyAction::SelectPort, static_cast<std::int8_t>(key - SDLK_0)};
  }
  return {KeyAction::None, 0};
}
