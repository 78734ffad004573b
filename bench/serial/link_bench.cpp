// Throughput of the serial link against a plain reader of the same pty, the per-byte cost of
// a read from the port's queue, and the CPU time of the link's threads on a silent line.
//
//   link_bench [megabytes per run, default 64] [runs per reader, default 3]
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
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

#include "serial/serial_link.h"

namespace {

using Clock = std::chrono::steady_clock;

// The stream: a pattern whose length (a prime) never lines up with the chunks.
constexpr std::size_t kPatternSize = 65521;
std::vector<std::uint8_t> pattern;

void makePattern() {
  pattern.resize(kPatternSize);
  std::uint32_t x = 2463534242u;
  for (auto& b : pattern) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = std::uint8_t(x);
  }
}

struct Pty {
  Pty() {
    char name[128];
    int slave = -1;
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) std::abort();
    close(slave);
    path = name;
  }
  ~Pty() { close(master); }
  int master = -1;
  std::string path;
};

// The whole stream of one run, made beforehand so that the device costs no more than its writes.
std::vector<std::uint8_t> streamData;

// Writes size bytes of the stream to the device's end in 64 KiB writes.
void device(int master, std::size_t size) {
  if (streamData.size() < size) std::abort();
  std::size_t at = 0;
  while (at < size) {
    std::size_t n = std::min<std::size_t>(65536, size - at);
    ssize_t w = write(master, streamData.data() + at, n);
    if (w <= 0) std::abort();
    at += std::size_t(w);
  }
}

double plainReaderRate(std::size_t size) {
  Pty pty;
  int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  std::vector<std::uint8_t> buffer(65536);
  auto start = Clock::now();
  std::thread writer(device, pty.master, size);
  std::size_t got = 0;
  std::size_t wrong = 0;
  while (got < size) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n <= 0) std::abort();
    wrong += std::memcmp(buffer.data(), streamData.data() + got, std::size_t(n)) != 0;
    got += std::size_t(n);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  writer.join();
  close(fd);
  if (wrong != 0) std::fprintf(stderr, "plain reader: %zu reads wrong\n", wrong);
  return double(size) / seconds;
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

std::vector<int> threadIds();
double cpuNanoseconds(int tid);
std::vector<double> linkBusy;  // per run: CPU of the busiest link thread / run time

double linkRate(std::size_t size) {
  Pty pty;
  setenv("QAVEL_COM200", pty.path.c_str(), 1);
  expectedSize = size;
  delivered = wrongBytes = 0;
  done = false;
  std::vector<int> before = threadIds();
  SerialLink link;
  link.setOnByte(&countByte);
  if (link.open("COM200", 115200, 0, 8) != kLinkOk) std::abort();
  std::vector<int> mine;
  for (int tid : threadIds()) {
    if (std::find(before.begin(), before.end(), tid) == before.end()) mine.push_back(tid);
  }
  std::map<int, double> cpuAtStart;
  for (int tid : mine) cpuAtStart[tid] = cpuNanoseconds(tid);
  auto start = Clock::now();
  std::thread writer(device, pty.master, size);
  {
    std::unique_lock<std::mutex> lock(doneMutex);
    doneSignal.wait(lock, [] { return done; });
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double busiest = 0;
  for (int tid : mine) busiest = std::max(busiest, cpuNanoseconds(tid) - cpuAtStart[tid]);
  linkBusy.push_back(busiest / 1e9 / seconds);
  writer.join();
  link.requestStop();
  if (wrongBytes != 0) std::fprintf(stderr, "link: %zu bytes wrong\n", wrongBytes);
  return double(size) / seconds;
}

// The cost of one worker step on bytes already queued: ReadFile + ResetEvent.
double queuedReadNanoseconds() {
  Pty pty;
  HANDLE port = CreateFileA(pty.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  COMMTIMEOUTS none{};
  SetCommTimeouts(port, &none);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 115200;
  dcb.fBinary = 1;
  dcb.ByteSize = 8;
  SetCommState(port, &dcb);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const std::size_t batch = 40000;  // fits the port's queue with room to spare
  double best = 1e9;
  for (int round = 0; round < 20; ++round) {
    device(pty.master, batch);
    COMSTAT status{};
    do {
      ClearCommError(port, nullptr, &status);
    } while (status.cbInQue < batch);
    std::uint8_t byte;
    DWORD count;
    auto start = Clock::now();
    for (std::size_t i = 0; i < batch; ++i) {
      ReadFile(port, &byte, 1, &count, &overlapped);
      ResetEvent(overlapped.hEvent);
    }
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / batch;
    best = std::min(best, ns);
  }
  CloseHandle(overlapped.hEvent);
  CloseHandle(port);
  return best;
}

std::vector<int> threadIds() {
  std::vector<int> ids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ids.push_back(std::atoi(entry->d_name));
    }
    closedir(dir);
  }
  return ids;
}

// CPU time of one thread in nanoseconds (schedstat), or from its ticks in stat.
double cpuNanoseconds(int tid) {
  std::ifstream schedstat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  if (schedstat >> ns) return ns;
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t paren = text.rfind(')');
  if (paren == std::string::npos) return -1;
  std::vector<std::string> fields;
  std::size_t at = paren + 2;
  while (at < text.size()) {
    std::size_t space = text.find(' ', at);
    fields.push_back(text.substr(at, space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  // fields[0] is the state (field 3); utime and stime are fields 14 and 15.
  double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
  return ticks * 1e9 / double(sysconf(_SC_CLK_TCK));
}

void opened() {}

void silentLine() {
  Pty pty;
  setenv("QAVEL_COM201", pty.path.c_str(), 1);
  std::vector<int> before = threadIds();
  SerialLink link;
  link.setOnOpened(&opened);
  if (link.open("COM201", 115200, 0, 8) != kLinkOk) std::abort();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the worker settle
  std::vector<int> linkThreads;
  for (int tid : threadIds()) {
    if (std::find(before.begin(), before.end(), tid) == before.end()) linkThreads.push_back(tid);
  }
  std::map<int, double> start;
  for (int tid : linkThreads) start[tid] = cpuNanoseconds(tid);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::printf("silent line, 2 s: %zu link threads\n", linkThreads.size());
  for (int tid : linkThreads) {
    std::printf("  thread %d: %.0f ns of CPU\n", tid, cpuNanoseconds(tid) - start[tid]);
  }
  link.requestStop();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::size_t(std::atoi(argv[1])) : 64;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::size_t size = megabytes << 20;
  makePattern();
  streamData.resize(std::max<std::size_t>(size, 1 << 20));
  for (std::size_t i = 0; i < streamData.size(); ++i) streamData[i] = pattern[i % kPatternSize];

  std::vector<double> plain, linked;
  for (int run = 0; run < runs; ++run) {
    plain.push_back(plainReaderRate(size));
    linked.push_back(linkRate(size));
  }
  std::printf("%zu MiB a run, %d runs each, MB/s (1 MB = 1e6 bytes)\n", megabytes, runs);
  std::printf("  plain reader (64 KiB read()): median %.1f, best %.1f\n", median(plain) / 1e6,
              *std::max_element(plain.begin(), plain.end()) / 1e6);
  std::printf("  link into onByte, zero loss:  median %.1f, best %.1f\n", median(linked) / 1e6,
              *std::max_element(linked.begin(), linked.end()) / 1e6);
  std::printf("  ratio link / plain (medians): %.2f\n", median(linked) / median(plain));
  std::printf("  busiest link thread on CPU: median %.0f%% of the run\n", median(linkBusy) * 100);
  std::printf("queued byte, ReadFile + ResetEvent: %.1f ns\n", queuedReadNanoseconds());
  silentLine();
  return 0;
}
