// Whether a test program built for Windows runs under Wine rather than on Windows itself.
//
// Wine's ntdll exports wine_get_version, which Windows' never does. A test uses this only to skip
// a case that Wine cannot show (saying why), never to loosen what a case checks.
#pragma once

#include "serial/win32_api.h"

namespace qavel_windows_test {

inline bool runningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace qavel_windows_test
