#include "files/file_output.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include "files/temporary_file.h"

namespace {

// The temporary's name: the target's, a tag that differs from call to call and process to
// process, and ".tmp". A name is taken only if nothing is there yet, so the tag has only to make a
// clash rare; after one the next try has a new tag. Where the target's name is as long as its
// folder takes, or its path as long as the system takes, the end of the target's name makes room.
constexpr int kNameAttempts = 64;
constexpr int kTagLetters = 6;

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
  std::string suffix = ".";
  for (int i = 0; i < kTagLetters; ++i, mix >>= 5) suffix += kLetters[mix & 31];
  suffix += ".tmp";

  const std::string target = path;
  const NameLimits limits = nameLimitsBeside(path);
  const std::size_t folder = std::min(limits.folderLength, target.size());
  const auto roomIn = [](std::size_t limit, std::size_t used) {
    return limit > used ? limit - used : 0;
  };
  std::size_t kept = target.size() - folder;
  kept = std::min(kept, roomIn(limits.longestName, suffix.size()));
  kept = std::min(kept, roomIn(limits.longestPath, folder + suffix.size()));
  // A cut never falls inside a character, so that the name stays one a file manager can show.
  while (kept > 0 && folder + kept < target.size() &&
         (static_cast<unsigned char>(target[folder + kept]) & 0xC0) == 0x80) {
    --kept;
  }
  return target.substr(0, folder + kept) + suffix;
}

}  // namespace

bool OutputFile::begin(const char* path) {
  discard();
  used_ = 0;
  position_ = 0;
  whole_ = 0;
  path_ = path;
  error_ = folderRefusal(path);
  if (error_ != 0) return false;
  for (int attempt = 1;; ++attempt) {
    temporary_ = temporaryNameFor(path);
    const FileStep created = createExclusively(temporary_.c_str(), file_);
    if (created == FileStep::kDone) break;
    if (created == FileStep::kFailed || attempt == kNameAttempts) {
      fail();
      temporary_.clear();
      return false;
    }
  }
  sink_ = ByteSink{};
  sink_.write = writeBuffered;
  sink_.context = this;
  return true;
}

bool OutputFile::flushBlock() {
  const bool written = writeToFile(file_, block_, used_);
  if (written) position_ += used_;
  used_ = 0;
  if (!written) fail();
  return written;
}

bool OutputFile::writeBuffered(void* context, const std::uint8_t* bytes, std::size_t count) {
  auto& out = *static_cast<OutputFile*>(context);
  while (count > 0) {
    if (out.used_ == sizeof out.block_ && !out.flushBlock()) return false;
    const std::size_t room = sizeof out.block_ - out.used_;
    const std::size_t chunk = count < room ? count : room;
    std::memcpy(out.block_ + out.used_, bytes, chunk);
    out.used_ += chunk;
    bytes += chunk;
    count -= chunk;
  }
  return true;
}

SaveResult OutputFile::publish(bool replace) {
  if (temporary_.empty()) return SaveResult::kFailed;
  if (sink_.failed || !flushBlock()) {
    discard();
    return SaveResult::kFailed;
  }
  return moveIntoPlace(replace, false);
}

bool OutputFile::markWhole(const std::uint8_t* tail, std::size_t count) {
  if (temporary_.empty() || sink_.failed) return false;
  const bool marked = flushBlock() && writeToFile(file_, tail, count) && seekTo(file_, position_);
  if (!marked) {
    fail();
    sink_.failed = true;
    return false;
  }
  tail_.assign(tail, tail + count);
  whole_ = position_ + count;
  return true;
}

SaveResult OutputFile::publishLastWhole(bool replace) {
  if (temporary_.empty()) return SaveResult::kFailed;
  used_ = 0;  // what came after the mark goes
  if (whole_ == 0) {
    discard();
    return SaveResult::kFailed;
  }
  // The bytes after the mark overwrote its tail: cut them off and put the tail back.
  const std::uint64_t tailAt = whole_ - tail_.size();
  if (!truncateAt(file_, whole_) || !seekTo(file_, tailAt) ||
      !writeToFile(file_, tail_.data(), tail_.size())) {
    fail();
    discard();
    return SaveResult::kFailed;
  }
  return moveIntoPlace(replace, true);
}

SaveResult OutputFile::moveIntoPlace(bool replace, bool keepWhole) {
  const bool mayReplace = !replace || takeOverFrom(file_, path_.c_str());
  const bool closed = closeFile(file_);
  if (!closed || !mayReplace) fail();
  SaveResult result = SaveResult::kFailed;
  if (closed && mayReplace) {
    if (replace) {
      if (moveReplacing(temporary_.c_str(), path_.c_str())) result = SaveResult::kSaved;
    } else {
      const FileStep moved = moveToNewName(temporary_.c_str(), path_.c_str());
      if (moved == FileStep::kDone) result = SaveResult::kSaved;
      if (moved == FileStep::kExists) result = SaveResult::kExists;
    }
    if (result == SaveResult::kFailed) fail();
  }
  if (result == SaveResult::kSaved) {
    temporary_.clear();
  } else if (keepWhole && closed && somethingAt(temporary_.c_str())) {
    leftBehind_ = temporary_;  // the whole file, which the user is told of, stays
    leftWhole_ = true;
    temporary_.clear();
    sink_ = ByteSink{};
  } else {
    discard();
  }
  return result;
}

void OutputFile::discard() {
  closeFile(file_);
  leftBehind_.clear();
  leftWhole_ = false;
  if (!temporary_.empty() && !removeFile(temporary_.c_str())) leftBehind_ = temporary_;
  temporary_.clear();
  sink_ = ByteSink{};
}

namespace {

SaveResult saveThroughTemporary(const char* path, const ContentWriter& writeContent, bool replace,
                                int* error) {
  OutputFile out;
  SaveResult result = SaveResult::kFailed;
  if (out.begin(path)) {
    writeContent(out.sink());
    result = out.publish(replace);
  }
  if (error != nullptr) *error = out.error();
  return result;
}

}  // namespace

bool replaceFile(const char* path, const ContentWriter& writeContent, int* error) {
  return saveThroughTemporary(path, writeContent, true, error) == SaveResult::kSaved;
}

SaveResult createNewFile(const char* path, const ContentWriter& writeContent, int* error) {
  return saveThroughTemporary(path, writeContent, false, error);
}
