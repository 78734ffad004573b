// The one place that chooses the platform for serial/: the real Win32 headers on Windows, our
// POSIX stand-in for the same calls elsewhere. serial/ includes nothing else for platform things.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <process.h>
#include <windows.h>
#else
#include "platform/win32_posix.h"
#endif
