// Writing a file that nothing planted in its folder can redirect or block, and that no reader
// ever sees half written. The bytes go to a temporary created new and exclusively under a unique
// name beside the target: a link is never followed, a FIFO never opened, and another program
// writing the same target has temporaries of its own. Once every byte is written and the file is
// closed, the temporary takes the target's name in one step. On any failure the temporary is
// removed and whatever was at the target stays as it was. One exception, on Windows: a file that
// another program holds open cannot be replaced there, and is written in place instead where its
// holder allows that (image/temporary_file_windows.cpp).
#pragma once

#include <functional>

#include "image/byte_sink.h"

// Puts the file's content into the sink it is given.
using ContentWriter = std::function<void(ByteSink& sink)>;

enum class SaveResult {
  kSaved,
  kExists,  // createNewFile only: something is at the name already, and nothing was changed
  kFailed,
};

// The file at path becomes the content, replacing whatever file or link is there (a link itself,
// never its target). A file the user may not write is kept, and one replaced leaves its
// permissions to the new one (image/temporary_file.h). True once the content is in place.
bool replaceFile(const char* path, const ContentWriter& writeContent);

// The content is published at path only if nothing is there yet, so that no earlier file is ever
// replaced; on kExists a caller can try its next name.
SaveResult createNewFile(const char* path, const ContentWriter& writeContent);
