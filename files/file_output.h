// Writing a file that nothing planted in its folder can redirect or block, and that no reader
// ever sees half written. The bytes go to a temporary created new and exclusively under a unique
// name beside the target: a link is never followed, a FIFO never opened, and another program
// writing the same target has temporaries of its own. Once every byte is written and the file is
// closed, the temporary takes the target's name in one step. On any failure whatever was at the
// target stays as it was, and the temporary is removed, unless it is a whole file that has grown
// over a run and could not take the name (OutputFile::publishLastWhole). One exception, on
// Windows: a file that another program holds open cannot be replaced there, and is written in
// place instead where its holder allows that (files/temporary_file_windows.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/byte_sink.h"
#include "files/temporary_file.h"

// Puts the file's content into the sink it is given.
using ContentWriter = std::function<void(ByteSink& sink)>;

enum class SaveResult {
  kSaved,
  kExists,  // createNewFile only: something is at the name already, and nothing was changed
  kFailed,
};

// The file at path becomes the content, replacing whatever file or link is there (a link itself,
// never its target). A file the user may not write is kept, and one replaced leaves its
// permissions to the new one (files/temporary_file.h). True once the content is in place; else,
// with error given, *error is the system's code of the step that failed (fileErrorText words it).
bool replaceFile(const char* path, const ContentWriter& writeContent, int* error = nullptr);

// The content is published at path only if nothing is there yet, so that no earlier file is ever
// replaced; on kExists a caller can try its next name. On kFailed, with error given, *error is as
// for replaceFile.
SaveResult createNewFile(const char* path, const ContentWriter& writeContent, int* error = nullptr);

// The same writing spread over any length of time, for a file that grows as a run goes (an
// animated GIF, frame by frame): begin creates the temporary, sink takes the bytes as they come,
// publish puts the file in place. Until then no reader sees it; destroyed unpublished, or after a
// failure, the temporary is removed and whatever was at the target stays as it was. A file that
// is whole at points along the way (a GIF after each frame) marks them, and after a failure can
// still be put in place as it stood at the last one, or else kept whole under its own name.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile() { discard(); }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary beside path; false when it cannot be created, or could never go again
  // (folderRefusal), and error() tells why.
  bool begin(const char* path);
  // Where the content goes; once a write has failed it drops every later byte (sink().failed).
  ByteSink& sink() { return sink_; }
  // Writes what is buffered, closes the temporary and gives it the target's name: replacing what
  // is there, or only if nothing is (else kExists). On failure the temporary is removed.
  SaveResult publish(bool replace);
  // What the sink has taken so far is a whole file once tail follows it (a GIF's trailer). The
  // tail is written now, where the next bytes will overwrite it, so the file on disk is whole
  // from here on. False when a write fails (sink().failed then).
  bool markWhole(const std::uint8_t* tail, std::size_t count);
  // Gives the target's name to the file as it stood at the last markWhole, whatever has failed
  // since (a full disk): everything after it is cut off. kFailed without a mark. When it cannot
  // take the name (replaceRefusal refuses what is there, or the folder has become read-only), the
  // whole file stays under its temporary name (leftBehind, leftWhole): it may hold hours of work.
  SaveResult publishLastWhole(bool replace);
  // Removes the temporary, if there is one.
  void discard();
  // The system's code of the step that failed first, 0 while none has.
  int error() const { return error_; }
  // The temporary still there after a failure, or "": one that publishLastWhole kept whole
  // (leftWhole), or one that the last discard could not remove (its folder became read-only).
  const std::string& leftBehind() const { return leftBehind_; }
  bool leftWhole() const { return leftWhole_; }

 private:
  static bool writeBuffered(void* context, const std::uint8_t* bytes, std::size_t count);
  bool flushBlock();
  // keepWhole: on a failure the closed file stays under its temporary name instead of going.
  SaveResult moveIntoPlace(bool replace, bool keepWhole);
  void fail() {
    if (error_ == 0) error_ = lastFileError();
  }

  // Whole blocks are written at once, so that writers that put a few bytes at a time cost one
  // system call per block.
  TemporaryFile file_;
  std::string path_;
  std::string temporary_;
  std::string leftBehind_;
  bool leftWhole_ = false;
  ByteSink sink_;
  std::uint64_t position_ = 0;      // of the next block in the temporary
  std::uint64_t whole_ = 0;         // its length at the last markWhole, its tail included; 0: none
  std::vector<std::uint8_t> tail_;  // that mark's tail
  int error_ = 0;
  std::size_t used_ = 0;
  std::uint8_t block_[16 * 1024];
};
