/*
 * Writes from the copy just taken; exiting on failure still runs the atexit handlers.
 */
#include "app/snapshot.h"

#include <cstdlib>

#include "pictures/snapshot.h"

void saveTakenSnapshot() {
  if (!writeTakenSnapshot()) std::exit(1);
}

void saveSnapshot() {
  takeSnapshot();
  saveTakenSnapshot();
}
