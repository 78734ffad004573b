// qavel-sim: a simulated Qavel handheld that sends screen frames over a pseudo-terminal, a serial
// port or into a file. See --help.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/printable_text.h"
#include "common/program_text.h"
#include "common/standard_streams.h"
#include "tools/qavel-sim/colour_map.h"
#include "tools/qavel-sim/frame.h"
#include "tools/qavel-sim/image_file.h"
#include "tools/qavel-sim/line.h"
#include "tools/qavel-sim/options.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void onStopSignal(int) { stopRequested = 1; }

void installSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a signal ends the current wait at once
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// Control characters in a name quoted in message are written as escapes (serial/printable_text.h).
void say(const std::string& message) {
  std::fprintf(stderr, "qavel-sim: %s\n", printableText(message).c_str());
}

// The symlink --link asks for; an old symlink in its place (from an earlier run) is replaced,
// anything else there is left alone.
bool makeLink(const std::string& link, const std::string& target, std::string& error) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = link + " exists and is not a symlink";
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    error = "cannot create the symlink " + link + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Removes the symlink only while it still points at this run's pty.
void removeLink(const std::string& link, const std::string& target) {
  std::vector<char> buf(target.size() + 2);
  const ssize_t n = readlink(link.c_str(), buf.data(), buf.size());
  if (n >= 0 && std::string(buf.data(), static_cast<std::size_t>(n)) == target) {
    unlink(link.c_str());
  }
}

std::string describeSource(const qsim::Options& o) {
  if (!o.images.empty()) {
    return std::to_string(o.images.size()) + (o.images.size() == 1 ? " picture" : " pictures");
  }
  std::string s = std::string("pattern ") + qsim::patternName(o.pattern);
  if (o.pattern != qsim::Pattern::Sizes) {
    s += " at " + std::to_string(o.width) + "x" + std::to_string(o.height);
  }
  return s;
}

std::string describePace(const qsim::Options& o) {
  if (o.fast) return "as fast as the line takes";
  return std::to_string(static_cast<long>(qsim::lineBytesPerSecond(o.baud))) + " bytes/s";
}

// Pictures are read and mapped once, before anything is sent.
bool loadPictures(const qsim::Options& o, std::vector<qsim::Frame>& pictures) {
  if (o.images.empty()) return true;
  qsim::ColourMap colours;
  for (const std::string& path : o.images) {
    qsim::Frame frame;
    std::string error;
    if (!qsim::loadImageFrame(path, o.width, o.height, o.fit, colours, frame, error)) {
      say(error);
      return false;
    }
    pictures.push_back(std::move(frame));
  }
  return true;
}

// Opens where the frames go. A pty also gets its --link and its path as the first line on stdout.
bool openTarget(const qsim::Options& o, qsim::Line& line) {
  std::string error;
  bool opened = false;
  switch (o.target) {
    case qsim::Target::Pty:
      opened = qsim::openPty(line, error);
      break;
    case qsim::Target::Device:
      opened = qsim::openDevice(o.path, o.baud, line, error);
      break;
    case qsim::Target::Output:
      opened = qsim::openOutputFile(o.path, line, error);
      break;
  }
  if (!opened) {
    say(error);
    return false;
  }
  if (line.kind == qsim::LineKind::Pty) {
    if (!o.linkPath.empty() && !makeLink(o.linkPath, line.name, error)) {
      say(error);
      qsim::closeLine(line);
      return false;
    }
    // Unsaid, the path would leave the viewer nothing to open, and the wait would never end.
    if (std::printf("%s\n", line.name.c_str()) < 0 || std::fflush(stdout) != 0) {
      say("cannot write the pseudo-terminal's path (" + line.name +
          ") to stdout: " + std::strerror(errno) +
          "; run qavel-sim with stdout open to a terminal, a file or a pipe");
      if (!o.linkPath.empty()) removeLink(o.linkPath, line.name);
      qsim::closeLine(line);
      return false;
    }
  }
  return true;
}

// Says what is sent where; a pty first waits for the viewer to open it.
void announce(const qsim::Options& o, const qsim::Line& line) {
  const std::string what = describeSource(o) + ", " + describePace(o);
  if (line.kind == qsim::LineKind::Pty) {
    say("waiting for the viewer to open " + line.name +
        (o.linkPath.empty() ? "" : " (" + o.linkPath + ")"));
    if (qsim::waitForReader(line, &stopRequested)) say("viewer connected: sending " + what);
  } else {
    say("sending " + what + " to " + line.name);
  }
}

// Sends frames until total are out (0: without end), a signal stops it, or the line fails; sent
// counts those that went out whole. Returns the exit status.
int sendFrames(const qsim::Options& o, const std::vector<qsim::Frame>& pictures,
               const qsim::Line& line, std::uint64_t total, std::uint64_t& sent) {
  qsim::Pacer pacer(o.fast ? 0.0 : qsim::lineBytesPerSecond(o.baud));
  std::string error;
  while (!stopRequested && (total == 0 || sent < total)) {
    const qsim::Frame frame = pictures.empty()
                                  ? qsim::patternFrame(o.pattern, sent, o.width, o.height)
                                  : pictures[sent % pictures.size()];
    const std::vector<std::uint8_t> bytes = qsim::encodeFrame(frame);
    const qsim::WriteResult r =
        qsim::writeAll(line, bytes.data(), bytes.size(), pacer, &stopRequested, error);
    if (r == qsim::WriteResult::Done) {
      if (o.verbose) {
        say("frame " + std::to_string(sent) + ": " + std::to_string(frame.width) + "x" +
            std::to_string(frame.height) + ", " + std::to_string(bytes.size()) + " bytes");
      }
      ++sent;
      if (o.pauseMs > 0 && (total == 0 || sent < total)) {
        qsim::sleepFor(static_cast<double>(o.pauseMs) / 1000.0, &stopRequested);
        pacer.restart();
      }
    } else if (r == qsim::WriteResult::ReaderGone && line.kind == qsim::LineKind::Pty) {
      // The viewer closed its end: wait for it to come back, then send this frame from the start.
      say("viewer closed " + line.name + "; waiting for it to open it again");
      if (!qsim::waitForReader(line, &stopRequested)) return 0;
      say("viewer connected again");
      pacer.restart();
    } else if (r == qsim::WriteResult::Failed) {
      say(error);
      return 1;
    } else {
      return 0;  // stopped, or the reader of a pipe is gone: nothing more to do
    }
  }
  return 0;
}

// After the last frame: a pty stays plugged in, silent, so that the viewer reads everything and
// keeps its link up (for --hold, or until the viewer closes it); then the bytes are let out.
void holdAndDrain(const qsim::Options& o, const qsim::Line& line, std::uint64_t sent) {
  say("sent " + std::to_string(sent) + (sent == 1 ? " frame" : " frames"));
  if (line.kind == qsim::LineKind::Pty) {
    if (o.holdSeconds >= 0) {
      qsim::sleepFor(o.holdSeconds, &stopRequested);
    } else {
      while (!stopRequested && !qsim::ptyReaderAbsent(line)) qsim::sleepFor(0.1, &stopRequested);
    }
  }
  qsim::drainLine(line);
}

int run(const qsim::Options& o) {
  std::vector<qsim::Frame> pictures;
  if (!loadPictures(o, pictures)) return 1;
  qsim::Line line;
  if (!openTarget(o, line)) return 1;
  announce(o, line);

  const std::uint64_t total = qsim::framesToSend(o);
  std::uint64_t sent = 0;
  const int status = sendFrames(o, pictures, line, total, sent);
  if (status == 0 && !stopRequested && total != 0) holdAndDrain(o, line, sent);

  if (!o.linkPath.empty() && line.kind == qsim::LineKind::Pty) removeLink(o.linkPath, line.name);
  qsim::closeLine(line);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // First: a pty or file given a closed stream's number would get what is written there.
  holdClosedStandardStreams();
  qsim::Options options;
  std::string error;
  if (!qsim::parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    say(error);
    return 2;
  }
  // Both on stdout with status 0, as help2man and other tools expect.
  if (options.help || options.version) {
    return printProgramText("qavel-sim", options.help ? qsim::helpText() : qsim::versionText(), 1);
  }
  installSignalHandlers();
  return run(options);
}
