// The lines for standard error, with a pipe as standard error: read slowly, what was taken
// arrives whole and in order; never read, nobody who says a line waits, and progress and notes
// leave the pipe room for errors.
#include "common/stderr_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Standard error goes into a pipe of its own while one lives.
class PipedStderr {
 public:
  PipedStderr() {
    ::signal(SIGPIPE, SIG_IGN);
    stderrWritten(5s);  // what earlier tests said went to their own pipes
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    reader_ = ends[0];
    saved_ = ::dup(2);
    ::dup2(ends[1], 2);
    ::close(ends[1]);
  }
  ~PipedStderr() {
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(reader_);  // a write still blocked on the pipe fails now (EPIPE)
    stderrWritten(5s);
  }

  int reader() const { return reader_; }

  std::size_t unread() const {
    int queued = 0;
    ::ioctl(reader_, FIONREAD, &queued);
    return static_cast<std::size_t>(queued);
  }

  std::string readAvailable() {
    std::string text;
    ::fcntl(reader_, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (ssize_t got; (got = ::read(reader_, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    return text;
  }

 private:
  int reader_ = -1;
  int saved_ = -1;
};

// Runs call on a thread of its own and says whether it returned within a few seconds, where a
// call that blocks on standard error never would.
template <typename Call>
bool returnsAtOnce(Call call) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(10s) == std::future_status::ready) return true;
  ADD_FAILURE() << "blocked on standard error";
  std::abort();  // the call holds the test's state; nothing sensible is left to check
}

TEST(StderrLines, ASlowReaderGetsWhatWasTakenWholeAndInOrder) {
  PipedStderr piped;
  constexpr int kThreads = 4;
  constexpr int kLines = 400;  // of each kind: more than the pipe holds; errors 48 kB of it
  std::vector<std::vector<std::string>> taken(kThreads);
  std::vector<int> errorsTaken(kThreads, 0);
  std::atomic<bool> saying{true};
  std::string got;
  std::thread reader([&] {
    char buffer[256];  // small reads with pauses: a collector that keeps up only just
    while (saying.load() || stderrWritten(0ms) == false) {
      const ssize_t n = ::read(piped.reader(), buffer, sizeof buffer);
      if (n > 0) got.append(buffer, n);
      std::this_thread::sleep_for(200us);
    }
    got += piped.readAvailable();
  });
  std::vector<std::thread> sayers;
  for (int t = 0; t < kThreads; ++t) {
    sayers.emplace_back([&, t] {
      const std::string pad(20, 'a' + t);
      for (int n = 0; n < kLines; ++n) {
        const std::string id = std::to_string(t) + " " + std::to_string(n) + " ";
        const std::pair<StderrText, std::string> lines[] = {
            {StderrText::kError, "error " + id + pad + "\n"},
            {StderrText::kProgress, "\rprogress " + id + std::string(200, 'p')},
            {StderrText::kNote, "note " + id + "\n"},
        };
        for (const auto& [kind, text] : lines) {
          if (!sayOnStderr(kind, text)) continue;
          taken[t].push_back(text);
          if (kind == StderrText::kError) ++errorsTaken[t];
        }
      }
    });
  }
  for (auto& sayer : sayers) sayer.join();
  EXPECT_TRUE(stderrWritten(10s));
  saying.store(false);
  reader.join();

  // Each sayer's texts come in the order taken, whole, with nothing of another inside them.
  std::map<int, std::size_t> next;
  std::size_t at = 0;
  while (at < got.size()) {
    const std::size_t start = got[at] == '\r' ? at + 1 : at;
    const std::size_t space = got.find(' ', start);
    ASSERT_NE(space, std::string::npos) << got.substr(at, 80);
    const int t = got[space + 1] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << got.substr(at, 80);
    ASSERT_LT(next[t], taken[t].size()) << got.substr(at, 80);
    const std::string& wanted = taken[t][next[t]++];
    ASSERT_EQ(got.compare(at, wanted.size(), wanted), 0)
        << "wanted " << wanted << " at " << got.substr(at, wanted.size());
    at += wanted.size();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(next[t], taken[t].size()) << "thread " << t;
    EXPECT_EQ(errorsTaken[t], kLines) << "every error is kept";
  }
}

TEST(StderrLines, APipeNobodyReadsHoldsUpNoSayerAndKeepsRoomForErrors) {
  PipedStderr piped;
  const std::size_t capacity = static_cast<std::size_t>(::fcntl(piped.reader(), F_GETPIPE_SZ));
  const std::string progress = "progress line of a run that goes on and on and on\n";
  const std::string error = "qavel-test: the last word, which must get through\n";
  std::size_t progressTaken = 0;
  ASSERT_TRUE(returnsAtOnce([&] {
    // Progress until the pipe would keep too little room: it is dropped from then on, never
    // waited for.
    for (int refused = 0; refused < 1000;) {
      if (sayOnStderr(StderrText::kProgress, progress)) {
        ++progressTaken;
        refused = 0;
      } else {
        ++refused;
      }
      stderrWritten(1s);
    }
  }));
  const std::size_t filled = piped.unread();
  EXPECT_EQ(filled, progressTaken * progress.size());
  EXPECT_GT(filled, capacity / 2);
  EXPECT_LE(filled + 16384, capacity) << "progress leaves room for errors";
  ASSERT_TRUE(returnsAtOnce([&] {
    EXPECT_FALSE(sayOnStderr(StderrText::kNote, "a note\n")) << "a note is no error";
    EXPECT_TRUE(sayOnStderr(StderrText::kError, error));
    EXPECT_TRUE(stderrWritten(5s));
  }));
  EXPECT_EQ(piped.unread(), filled + error.size());

  // Errors until the pipe is full and the writer waits on it: the sayers do not.
  std::size_t errorsTaken = 1;
  ASSERT_TRUE(returnsAtOnce([&] {
    for (; stderrWritten(100ms); ++errorsTaken) EXPECT_TRUE(sayOnStderr(StderrText::kError, error));
    for (int n = 0; n < 100; ++n, ++errorsTaken) {
      EXPECT_TRUE(sayOnStderr(StderrText::kError, error));
    }
    EXPECT_FALSE(sayOnStderr(StderrText::kProgress, progress));
  }));
  EXPECT_FALSE(stderrWritten(100ms));
  // A reader at last: every error taken gets through, after the progress.
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    while (!stderrWritten(0ms) || piped.unread() != 0) {
      const ssize_t n = ::read(piped.reader(), buffer, sizeof buffer);
      if (n > 0) got.append(buffer, n);
    }
  });
  EXPECT_TRUE(stderrWritten(10s));
  reader.join();
  std::string wanted;
  for (std::size_t n = 0; n < progressTaken; ++n) wanted += progress;
  for (std::size_t n = 0; n < errorsTaken; ++n) wanted += error;
  EXPECT_EQ(got.size(), wanted.size());
  EXPECT_TRUE(got == wanted);
}

}  // namespace
