// Throughput of the serial link against a plain reader of the same pty, the per-byte cost of
// a read from the port's queue, and the CPU time of the link's threads on a silent line.
//
//   link_bench [megabytes per round, default 32] [rounds, default 7]
//
// Each round drains the same stream once with a plain reader and once through a SerialLink into
// onByte, one right after the other, so that both meet the same machine; the figure that counts
// is the ratio link / plain of each round, given as min / median / max over the rounds.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/serial/link_threads.h"
#include "protocol/wire_format.h"
#include "serial/serial_link.h"
#include "tests/serial/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::cpuNanoseconds;
using bench::threadIds;
using bench::threadsSince;
using serial_test::ComMapping;
using serial_test::PtyPair;

// The whole stream of a round, made beforehand so that the device costs no more than its writes.
std::vector<std::uint8_t> streamData;

// Writes size bytes of the stream to the device's end in 64 KiB writes.
void device(const PtyPair& pty, std::size_t size) {
  for (std::size_t at = 0; at < size;) {
    std::size_t n = std::min<std::size_t>(65536, size - at);
    pty.send(streamData.data() + at, n);
    at += n;
  }
}

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The baseline: 64 KiB read() calls on the raw tty, each checked against the stream.
double plainReaderRate(std::size_t size) {
  PtyPair pty;
  int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  ::tcgetattr(fd, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
  std::vector<std::uint8_t> buffer(65536);
  const auto start = Clock::now();
  std::thread writer(device, std::cref(pty), size);
  std::size_t got = 0;
  std::size_t wrong = 0;
  while (got < size) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n <= 0) std::abort();
    wrong += std::memcmp(buffer.data(), streamData.data() + got, std::size_t(n)) != 0;
    got += std::size_t(n);
  }
  const double rate = double(size) / seconds(start);
  writer.join();
  ::close(fd);
  if (wrong != 0) std::fprintf(stderr, "plain reader: %zu reads wrong\n", wrong);
  return rate;
}

// onByte of the link: checks each byte against the stream and counts it.
std::size_t expectedSize = 0;
std::size_t delivered = 0;  // worker thread only, until done
std::size_t wrongBytes = 0;
std::mutex doneMutex;
std::condition_variable doneSignal;
bool done = false;

void countByte(std::uint8_t b) {
  wrongBytes += b != streamData[delivered];
  if (++delivered == expectedSize) {
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    doneSignal.notify_all();
  }
}

struct LinkRound {
  double rate;
  double busiest;  // CPU of the busiest link thread / round time
};

LinkRound linkRate(std::size_t size) {
  PtyPair pty;
  ComMapping com(pty);
  expectedSize = size;
  delivered = wrongBytes = 0;
  done = false;
  const std::vector<int> before = threadIds();
  SerialLink link;
  link.setOnByte(&countByte);
  if (link.open(com.name(), kDeviceLine.baudRate, kDeviceLine.parity, kDeviceLine.dataBits) !=
      kLinkOk)
    std::abort();
  const std::vector<int> mine = threadsSince(before);
  std::map<int, double> cpuAtStart;
  for (int tid : mine) cpuAtStart[tid] = cpuNanoseconds(tid);
  const auto start = Clock::now();
  std::thread writer(device, std::cref(pty), size);
  {
    std::unique_lock<std::mutex> lock(doneMutex);
    doneSignal.wait(lock, [] { return done; });
  }
  const double took = seconds(start);
  double busiest = 0;
  for (int tid : mine) busiest = std::max(busiest, cpuNanoseconds(tid) - cpuAtStart[tid]);
  writer.join();
  link.requestStop();
  if (wrongBytes != 0) std::fprintf(stderr, "link: %zu bytes wrong\n", wrongBytes);
  return {double(size) / took, busiest / 1e9 / took};
}

HANDLE openPort(const std::string& path) {
  HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) std::abort();
  COMMTIMEOUTS none{};
  SetCommTimeouts(port, &none);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = kDeviceLine.baudRate;
  dcb.fBinary = 1;
  dcb.ByteSize = kDeviceLine.dataBits;
  SetCommState(port, &dcb);
  return port;
}

// The cost of one worker step on bytes already queued: ReadFile + ResetEvent, best of 20. Called
// from here, not from the worker, so without the inlining that Release builds give the worker.
double queuedReadNanoseconds() {
  PtyPair pty;
  HANDLE port = openPort(pty.path());
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const std::size_t batch = 40000;  // fits the port's queue with room to spare
  double best = 1e9;
  for (int round = 0; round < 20; ++round) {
    device(pty, batch);
    COMSTAT status{};
    do {
      ClearCommError(port, nullptr, &status);
    } while (status.cbInQue < batch);
    std::uint8_t byte;
    DWORD count;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < batch; ++i) {
      ReadFile(port, &byte, 1, &count, &overlapped);
      ResetEvent(overlapped.hEvent);
    }
    best = std::min(best, seconds(start) * 1e9 / double(batch));
  }
  CloseHandle(overlapped.hEvent);
  CloseHandle(port);
  return best;
}

void opened() {}

void silentLine() {
  PtyPair pty;
  ComMapping com(pty);
  const std::vector<int> before = threadIds();
  SerialLink link;
  link.setOnOpened(&opened);
  if (link.open(com.name(), kDeviceLine.baudRate, kDeviceLine.parity, kDeviceLine.dataBits) !=
      kLinkOk)
    std::abort();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the worker settle
  const std::vector<int> linkThreads = threadsSince(before);
  std::map<int, double> start;
  for (int tid : linkThreads) start[tid] = cpuNanoseconds(tid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("silent line, 2 s: %zu link threads\n", linkThreads.size());
  for (int tid : linkThreads) {
    std::printf("  thread %d: %.0f ns of CPU\n", tid, cpuNanoseconds(tid) - start[tid]);
  }
  link.requestStop();
}

struct Spread {
  double min, median, max;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::size_t(std::atoi(argv[1])) : 32;
  const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 7);
  const std::size_t size = megabytes << 20;
  streamData = serial_test::stream(0, std::max<std::size_t>(size, 1 << 20));

  std::vector<double> plain, linked, ratios, busy;
  std::printf("%zu MiB a round, MB/s (1 MB = 1e6 bytes)\n", megabytes);
  for (int round = 0; round < rounds; ++round) {
    plain.push_back(plainReaderRate(size));
    const LinkRound link = linkRate(size);
    linked.push_back(link.rate);
    busy.push_back(link.busiest);
    ratios.push_back(linked.back() / plain.back());
    std::printf("  round %d: plain %.1f, link %.1f, ratio %.2f\n", round + 1, plain.back() / 1e6,
                linked.back() / 1e6, ratios.back());
  }
  const Spread p = spread(plain), l = spread(linked), r = spread(ratios), b = spread(busy);
  std::printf("%d rounds, min / median / max:\n", rounds);
  std::printf("  plain reader (64 KiB read()): %.1f / %.1f / %.1f MB/s\n", p.min / 1e6,
              p.median / 1e6, p.max / 1e6);
  std::printf("  link into onByte, zero loss:  %.1f / %.1f / %.1f MB/s\n", l.min / 1e6,
              l.median / 1e6, l.max / 1e6);
  std::printf("  ratio link / plain:           %.2f / %.2f / %.2f\n", r.min, r.median, r.max);
  std::printf("  busiest link thread on CPU:   %.0f%% / %.0f%% / %.0f%% of the round\n",
              b.min * 100, b.median * 100, b.max * 100);
  std::printf("queued byte, ReadFile + ResetEvent: %.1f ns\n", queuedReadNanoseconds());
  silentLine();
  return 0;
}
