// The thread entry of a SerialLink's worker.
#pragma once

#include "serial/win32_api.h"

// Runs the worker of the SerialLink given as argument; a null argument ends the thread at once.
unsigned __stdcall workerEntry(void* argument);
