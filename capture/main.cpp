// qavel-capture: the screen of a Qavel handheld from the command line, as pictures, a numbered
// series, an animated GIF or raw video. No window and no display: it links no SDL.
#include <cstdio>
#include <string>

#include "capture/capture_run.h"
#include "capture/options.h"
#include "common/printable_text.h"
#include "common/program_text.h"
#include "common/standard_streams.h"
#include "ports/port_list.h"
#include "recording/frame_output.h"

namespace {

// The program's own text: a text that did not get there is an output error.
int printed(const std::string& text) {
  return printProgramText("qavel-capture", text, kExitOutputFailed);
}

}  // namespace

int main(int argc, char* argv[]) {
  holdClosedStandardStreams();
  CaptureOptions options;
  std::string error;
  switch (parseCaptureOptions(argc, argv, options, error, captureSettingsPath())) {
    case CaptureCommand::Help:
      return printed(captureHelpText());
    case CaptureCommand::Version:
      return printed(captureVersionText());
    case CaptureCommand::List:
      return printPortList("qavel-capture", options.json, kExitOutputFailed);
    case CaptureCommand::SettingsError:
      std::fprintf(stderr, "qavel-capture: %s\n", printableText(error).c_str());
      return kExitUsage;
    case CaptureCommand::Error:
      std::fprintf(stderr, "qavel-capture: %s\n%sTry 'qavel-capture --help' for more.\n",
                   printableText(error).c_str(), captureUsage());
      return kExitUsage;
    case CaptureCommand::Run:
      break;
  }
  if (options.output.kind == OutputKind::Raw) {
    const std::string refusal = rawOutputToTerminalRefusal("-o");
    if (!refusal.empty()) {
      std::fprintf(stderr, "qavel-capture: %s\n", refusal.c_str());
      return kExitUsage;
    }
  }
  return runCapture(options);
}
