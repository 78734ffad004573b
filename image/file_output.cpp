#include "image/file_output.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "image/temporary_file.h"

namespace {

// The temporary's name: the target's, a tag that differs from call to call and process to
// process, and ".tmp". A name is taken only if nothing is there yet, so the tag has only to make a
// clash rare; after one the next try has a new tag.
constexpr int kNameAttempts = 64;

std::string temporaryNameFor(const char* path) {
  static std::atomic<std::uint64_t> calls{0};
  std::uint64_t mix =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  mix ^= calls.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15u;
  mix ^= reinterpret_cast<std::uintptr_t>(&mix);  // another process, another stack address
  // splitmix64's finaliser: every input bit reaches every output bit.
  mix = (mix ^ (mix >> 30)) * 0xBF58476D1CE4E5B9u;
  mix = (mix ^ (mix >> 27)) * 0x94D049BB133111EBu;
  mix ^= mix >> 31;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz012345";  // 32 = 5 bits a letter
  std::string name = path;
  name += '.';
  for (int i = 0; i < 10; ++i, mix >>= 5) name += kLetters[mix & 31];
  name += ".tmp";
  return name;
}

// Fills whole blocks before it writes, so that writers that put a few bytes at a time cost one
// system call per block.
struct BufferedFile {
  TemporaryFile file;
  std::size_t used = 0;
  std::uint8_t block[16 * 1024];
};

bool flushBlock(BufferedFile& out) {
  const bool written = writeToFile(out.file, out.block, out.used);
  out.used = 0;
  return written;
}

bool writeBuffered(void* context, const std::uint8_t* bytes, std::size_t count) {
  auto& out = *static_cast<BufferedFile*>(context);
  while (count > 0) {
    if (out.used == sizeof out.block && !flushBlock(out)) return false;
    const std::size_t room = sizeof out.block - out.used;
    const std::size_t chunk = count < room ? count : room;
    std::memcpy(out.block + out.used, bytes, chunk);
    out.used += chunk;
    bytes += chunk;
    count -= chunk;
  }
  return true;
}

SaveResult saveThroughTemporary(const char* path, const ContentWriter& writeContent, bool replace) {
  BufferedFile out;
  std::string temporary;
  for (int attempt = 1;; ++attempt) {
    temporary = temporaryNameFor(path);
    const FileStep created = createExclusively(temporary.c_str(), out.file);
    if (created == FileStep::kDone) break;
    if (created == FileStep::kFailed || attempt == kNameAttempts) return SaveResult::kFailed;
  }

  ByteSink sink;
  sink.write = writeBuffered;
  sink.context = &out;
  writeContent(sink);
  const bool written = !sink.failed && flushBlock(out);
  const bool mayReplace = !replace || takeOverFrom(out.file, path);
  const bool closed = closeFile(out.file);
  SaveResult result = SaveResult::kFailed;
  if (written && mayReplace && closed) {
    if (replace) {
      if (moveReplacing(temporary.c_str(), path)) return SaveResult::kSaved;
    } else {
      const FileStep moved = moveToNewName(temporary.c_str(), path);
      if (moved == FileStep::kDone) return SaveResult::kSaved;
      if (moved == FileStep::kExists) result = SaveResult::kExists;
    }
  }
  removeFile(temporary.c_str());
  return result;
}

}  // namespace

bool replaceFile(const char* path, const ContentWriter& writeContent) {
  return saveThroughTemporary(path, writeContent, true) == SaveResult::kSaved;
}

SaveResult createNewFile(const char* path, const ContentWriter& writeContent) {
  return saveThroughTemporary(path, writeContent, false);
}
