// The link's worker with the decoder as its onByte, as in the viewer but with nothing drawn: full
// 320 x 240 frames through a pty, against a plain reader of the same pty in the same round. Per
// round the rates, their ratio and the worker's CPU time per byte (ReadFile, ResetEvent, onByte
// and the decoder: what the viewer's link thread spends, without the hand-over); then min /
// median / max over the rounds.
//
//   worker_bench [frames per round, default 400] [rounds, default 7]
//
// The instructions a byte, which bench/README.md gives for the per-byte paths, come from
//   valgrind --tool=callgrind build-bench/serial_worker_bench 20 1
// (workerEntry and feedByte, each divided by the 20 x 76805 bytes).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/serial/link_threads.h"
#include "protocol/frame_decoder.h"
#include "protocol/wire_format.h"
#include "serial/serial_link.h"
#include "tests/serial/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::cpuNanoseconds;
using bench::threadIds;
using bench::threadsSince;

std::vector<std::uint8_t> streamData;  // the frames of a round
std::size_t framesWanted = 0;
std::size_t framesSeen = 0;  // worker thread only, until done
std::mutex doneMutex;
std::condition_variable doneSignal;
bool done = false;

// Full frames of a pattern that no two neighbouring pixels share, never the terminator.
std::vector<std::uint8_t> frames(std::size_t count) {
  const FrameHeader header = frameHeader(kScreenWidth, kScreenHeight);
  std::vector<std::uint8_t> frame(header.begin(), header.end());
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x)
      frame.push_back(std::uint8_t((x * 7 + y * 13) % kTerminator));
  frame.push_back(kTerminator);
  std::vector<std::uint8_t> all;
  for (std::size_t i = 0; i < count; ++i) all.insert(all.end(), frame.begin(), frame.end());
  return all;
}

void writeStream(const serial_test::PtyPair& pty) {
  for (std::size_t at = 0; at < streamData.size();) {
    const std::size_t n = std::min<std::size_t>(65536, streamData.size() - at);
    pty.send(streamData.data() + at, n);
    at += n;
  }
}

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The baseline: 64 KiB read() calls on the raw tty, nothing done with the bytes.
double plainReaderRate() {
  serial_test::PtyPair pty;
  const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  std::vector<std::uint8_t> buffer(65536);
  const auto start = Clock::now();
  std::thread writer(writeStream, std::cref(pty));
  for (std::size_t got = 0; got < streamData.size();) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) std::abort();
    got += std::size_t(n);
  }
  const double rate = double(streamData.size()) / seconds(start);
  writer.join();
  ::close(fd);
  return rate;
}

struct WorkerRound {
  double rate;
  double nsPerByte;  // the busiest link thread's CPU (the worker's) per byte
};

WorkerRound workerRound() {
  serial_test::PtyPair pty;
  serial_test::ComMapping com(pty);
  framesSeen = 0;
  done = false;
  resetFrameDecoderForTest();
  const std::vector<int> before = threadIds();
  SerialLink link;
  link.setOnByte(feedByte);
  if (link.open(com.name(), 115200, 0, 8) != kLinkOk) std::abort();
  const std::vector<int> linkThreads = threadsSince(before);
  std::vector<double> cpuAtStart;
  for (int tid : linkThreads) cpuAtStart.push_back(cpuNanoseconds(tid));
  const auto start = Clock::now();
  std::thread writer(writeStream, std::cref(pty));
  {
    std::unique_lock<std::mutex> lock(doneMutex);
    doneSignal.wait(lock, [] { return done; });
  }
  const double took = seconds(start);
  double busiest = 0;
  for (std::size_t i = 0; i < linkThreads.size(); ++i) {
    busiest = std::max(busiest, cpuNanoseconds(linkThreads[i]) - cpuAtStart[i]);
  }
  writer.join();
  link.requestStop();
  return {double(streamData.size()) / took, busiest / double(streamData.size())};
}

struct Spread {
  double min, median, max;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

}  // namespace

// The decoder's frame end: counts the frames, nothing drawn.
void presentFrame() {
  if (++framesSeen == framesWanted) {
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    doneSignal.notify_all();
  }
}

int main(int argc, char** argv) {
  framesWanted = std::size_t(std::max(1, argc > 1 ? std::atoi(argv[1]) : 400));
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 7);
  streamData = frames(framesWanted);
  std::printf("%zu full frames a round (%.2f MB), MB/s (1 MB = 1e6 bytes)\n", framesWanted,
              double(streamData.size()) / 1e6);
  std::vector<double> ratios, costs;
  for (int round = 0; round < rounds; ++round) {
    const double plain = plainReaderRate();
    const WorkerRound worker = workerRound();
    ratios.push_back(worker.rate / plain);
    costs.push_back(worker.nsPerByte);
    std::printf(
        "  round %d: plain %.1f, link into the decoder %.1f, ratio %.2f, worker %.2f ns"
        " of CPU a byte\n",
        round + 1, plain / 1e6, worker.rate / 1e6, ratios.back(), costs.back());
  }
  const Spread r = spread(ratios), c = spread(costs);
  std::printf("%d rounds, min / median / max:\n", rounds);
  std::printf("  ratio link into the decoder / plain: %.2f / %.2f / %.2f\n", r.min, r.median,
              r.max);
  std::printf("  worker's CPU a byte:                 %.2f / %.2f / %.2f ns\n", c.min, c.median,
              c.max);
  return 0;
}
