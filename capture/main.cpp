// qavel-capture: the screen of a Qavel handheld from the command line, as pictures, a numbered
// series, an animated GIF or raw video. No window and no display: it links no SDL.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "capture/capture_run.h"
#include "capture/options.h"
#include "capture/terminal.h"
#include "common/printable_text.h"
#include "common/standard_streams.h"
#include "ports/port_list.h"

namespace {

// Puts text on standard output; a text that did not get there (a full disk, a closed pipe) is an
// output error, so that a script never takes a lost --list for an empty one.
int printed(const std::string& text) {
  errno = 0;
  std::fputs(text.c_str(), stdout);
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kExitDone;
  const int error = errno;
  std::fprintf(stderr, "qavel-capture: cannot write to standard output: %s\n",
               error != 0 ? std::strerror(error) : "write failed");
  return kExitOutputFailed;
}

}  // namespace

int main(int argc, char* argv[]) {
  holdClosedStandardStreams();
  CaptureOptions options;
  std::string error;
  switch (parseCaptureOptions(argc, argv, options, error)) {
    case CaptureCommand::Help:
      return printed(captureHelpText());
    case CaptureCommand::Version:
      return printed(captureVersionText());
    case CaptureCommand::List:
      return printed(portListText(listPorts()));
    case CaptureCommand::Error:
      std::fprintf(stderr, "qavel-capture: %s\n%sTry 'qavel-capture --help' for more.\n",
                   printableText(error).c_str(), captureUsage());
      return kExitUsage;
    case CaptureCommand::Run:
      break;
  }
  if (options.output.kind == OutputKind::Raw && standardOutputIsTerminal()) {
    std::fprintf(stderr,
                 "qavel-capture: -o - writes raw video to standard output, which is a terminal "
                 "here; send it into a program or a file (| ffmpeg ..., > clip.rgb)\n");
    return kExitUsage;
  }
  return runCapture(options);
}
