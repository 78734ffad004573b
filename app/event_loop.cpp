#include "app/event_loop.h"

#include <SDL.h>

#include "app/key_table.h"
#include "app/main_thread_calls.h"
#include "app/port_selection.h"
#include "image/snapshot.h"

int runEventLoop() {
  SDL_Event event;
  for (;;) {
    serveMainThreadCalls();
    if (!SDL_PollEvent(&event)) continue;
    if (event.type == SDL_QUIT) {
      closeLink();
      return 0;
    }
    if (event.type != SDL_KEYUP) continue;
    const KeyCommand command = commandForKey(event.key.keysym.sym);
    switch (command.action) {
      case KeyAction::Quit:
        return 0;
      case KeyAction::SelectPort:
        selectPort(command.port);
        break;
      case KeyAction::Snapshot:
        saveSnapshot();
        break;
      case KeyAction::None:
        break;
    }
  }
}
