// qavel-capture: the screen of a Qavel handheld from the command line, as pictures, a numbered
// series, an animated GIF or raw video. No window and no display: it links no SDL.
#include <cstdio>
#include <string>

#include "capture/capture_run.h"
#include "capture/options.h"
#include "capture/port_list.h"
#include "capture/terminal.h"
#include "serial/printable_text.h"

int main(int argc, char* argv[]) {
  CaptureOptions options;
  std::string error;
  switch (parseCaptureOptions(argc, argv, options, error)) {
    case CaptureCommand::Help:
      std::fputs(captureHelpText().c_str(), stdout);
      return kExitDone;
    case CaptureCommand::Version:
      std::fputs(captureVersionText().c_str(), stdout);
      return kExitDone;
    case CaptureCommand::List:
      std::fputs(portListText().c_str(), stdout);
      return kExitDone;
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
