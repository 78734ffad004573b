/*
 * Passes non-empty runs of bytes to a sink until a write fails.
 */
#include "files/byte_sink.h"

void putBytes(ByteSink& sink, const void* bytes, std::size_t count) {
  if (sink.failed || count == 0) return;
  if (!sink.write(sink.context, static_cast<const std::uint8_t*>(bytes), count)) sink.failed = true;
}
