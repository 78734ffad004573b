// Where a picture writer puts its bytes: a write function with its context, as stb's writers take
// them, and whether a write has failed. Once one write has failed the sink drops every later
// byte, so a writer need not check each call: its caller looks at failed once, at the end.
#pragma once

#include <cstddef>
#include <cstdint>

struct ByteSink {
  // Takes all count bytes, or returns false.
  using WriteFunction = bool (*)(void* context, const std::uint8_t* bytes, std::size_t count);
  WriteFunction write = nullptr;
  void* context = nullptr;
  bool failed = false;
};

// Hands count bytes to the sink's write function, unless an earlier write has failed.
void putBytes(ByteSink& sink, const void* bytes, std::size_t count);
