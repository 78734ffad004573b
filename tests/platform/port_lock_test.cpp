// UUCP lock files, in a lock folder of the test's own.
#include "platform/port_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/platform/ordinary_user.h"

namespace {

using qavel::posix::LockOutcome;
using qavel::posix::PortLock;

const std::string kDevice = "/dev/ttyUSB7";

std::string contentOf(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string hdb(long pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  return text;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The id of a process that has ended.
pid_t deadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

class PortLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qavel-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
    lockPath = folder + "/LCK..ttyUSB7";
  }
  void TearDown() override {
    ::chmod(folder.c_str(), 0700);
    std::system(("rm -rf " + folder).c_str());
  }

  LockOutcome take(PortLock* lock, pid_t* owner = nullptr) {
    pid_t ignored = 0;
    return qavel::posix::takePortLock(folder, kDevice, lock, owner ? owner : &ignored);
  }

  std::string folder;
  std::string lockPath;
};

TEST(PortLockName, IsTheDevicesNameOrItsPathBelowDev) {
  EXPECT_EQ(qavel::posix::portLockName("/dev/ttyUSB0"), "LCK..ttyUSB0");
  EXPECT_EQ(qavel::posix::portLockName("/dev/ttyS1"), "LCK..ttyS1");
  EXPECT_EQ(qavel::posix::portLockName("/dev/pts/3"), "LCK..pts_3");
}

TEST_F(PortLockTest, OursHoldsOurIdInTenDigitsAndGoesAtRelease) {
  PortLock lock;
  ASSERT_EQ(take(&lock), LockOutcome::Taken);
  EXPECT_EQ(contentOf(lockPath), hdb(::getpid()));
  struct stat info {};
  ASSERT_EQ(::stat(lockPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(qavel::posix::portLockOwner(folder, kDevice), ::getpid());
  qavel::posix::releasePortLock(&lock);
  EXPECT_FALSE(exists(lockPath));
  EXPECT_EQ(qavel::posix::portLockOwner(folder, kDevice), 0);
}

TEST_F(PortLockTest, ALiveProcessesLockMakesThePortBusyAndStays) {
  const pid_t child = ::fork();  // a live owner that is not this process
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string id = std::to_string(child);
  // As serial programs write them: the agreed ten digits, and ids with less padding or with the
  // program's name and its user after them.
  const std::string held[] = {hdb(child),
                              id + "\n",
                              hdb(child).substr(0, 10) + " minicom alice\n",
                              "  " + id + " picocom bob\n",
                              id,
                              "\t" + id + "\r\n"};
  for (const std::string& content : held) {
    SCOPED_TRACE("content \"" + content + "\"");
    write(lockPath, content);
    PortLock lock;
    pid_t owner = 0;
    EXPECT_EQ(take(&lock, &owner), LockOutcome::Busy);
    EXPECT_EQ(owner, child);
    EXPECT_EQ(qavel::posix::portLockOwner(folder, kDevice), child);
    qavel::posix::releasePortLock(&lock);
    EXPECT_EQ(contentOf(lockPath), content);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST_F(PortLockTest, OurOwnLiveLockMakesThePortBusyToo) {
  PortLock first, second;
  ASSERT_EQ(take(&first), LockOutcome::Taken);
  EXPECT_EQ(take(&second), LockOutcome::Busy);
  qavel::posix::releasePortLock(&second);
  EXPECT_TRUE(exists(lockPath));  // the first one's still
  qavel::posix::releasePortLock(&first);
}

TEST_F(PortLockTest, StaleAndGarbageLocksAreReplaced) {
  // Our own id in a lock this process did not make: left by an earlier process that had the
  // same id (a container started again, where the viewer is always process 1, say). A binary id
  // (4 bytes, as the oldest UUCP wrote it) is no lock that Linux programs agree on.
  const std::string stale[] = {
      hdb(deadPid()), hdb(::getpid()), "12ab\n",         "",       std::string("\x10\x27\0\0", 4),
      "         0\n", "99999999999\n", "minicom 4242\n", "-4242\n"};
  for (const std::string& content : stale) {
    SCOPED_TRACE("content \"" + content + "\"");
    write(lockPath, content);
    EXPECT_EQ(qavel::posix::portLockOwner(folder, kDevice), 0);
    PortLock lock;
    ASSERT_EQ(take(&lock), LockOutcome::Taken);
    EXPECT_EQ(contentOf(lockPath), hdb(::getpid()));
    qavel::posix::releasePortLock(&lock);
  }
}

TEST_F(PortLockTest, ALockBeingWrittenIsReadOnceItsIdIsIn) {
  // Programs create their lock, then write their id: it is empty for a moment.
  const pid_t parent = ::getppid();  // a live process that is not this one
  write(lockPath, "");
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    std::ofstream(lockPath, std::ios::in | std::ios::out) << hdb(parent);
  });
  PortLock lock;
  pid_t owner = 0;
  EXPECT_EQ(take(&lock, &owner), LockOutcome::Busy);
  writer.join();
  EXPECT_EQ(owner, parent);
  EXPECT_EQ(contentOf(lockPath), hdb(parent));
}

TEST_F(PortLockTest, RacersForAStaleLockNeverHoldItTogether) {
  // Rounds of four processes let loose on one stale lock at once (viewers started together after
  // one was killed). Each that takes it holds it a moment, checking that the file is still its
  // own, then gives it back; another may take it after that, never while it is held.
  struct Shared {
    std::atomic<int> go, holders, mostHolders, lost, takers;
  };
  auto* shared = static_cast<Shared*>(
      ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  constexpr int kRounds = 60, kRacers = 4;
  int lostRounds = 0, sharedRounds = 0, emptyRounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    write(lockPath, round % 2 == 0 ? hdb(deadPid()) : std::string("garbage\n"));
    new (shared) Shared{};
    pid_t racers[kRacers];
    for (pid_t& racer : racers) {
      racer = ::fork();
      if (racer != 0) continue;
      while (shared->go.load() == 0) {
      }
      PortLock lock;
      if (take(&lock) == LockOutcome::Taken) {
        ++shared->takers;
        int now = ++shared->holders, most = shared->mostHolders.load();
        while (now > most && !shared->mostHolders.compare_exchange_weak(most, now)) {
        }
        for (int look = 0; look < 4; ++look) {
          if (contentOf(lockPath) != hdb(::getpid())) ++shared->lost;
          ::usleep(300);
        }
        --shared->holders;
        qavel::posix::releasePortLock(&lock);
      }
      ::_exit(0);
    }
    shared->go.store(1);
    for (pid_t racer : racers) ::waitpid(racer, nullptr, 0);
    if (shared->mostHolders.load() > 1) ++sharedRounds;
    if (shared->lost.load() > 0) ++lostRounds;
    if (shared->takers.load() == 0) ++emptyRounds;
    ::unlink(lockPath.c_str());
  }
  ::munmap(shared, sizeof(Shared));
  EXPECT_EQ(sharedRounds, 0) << "rounds where two held the lock at once";
  EXPECT_EQ(lostRounds, 0) << "rounds where a holder's lock was taken from it";
  EXPECT_EQ(emptyRounds, 0) << "rounds where nobody got the lock";
}

TEST_F(PortLockTest, ALinkPlantedAtTheLockIsReplacedNotFollowed) {
  const std::string target = folder + "/target";
  write(target, "precious\n");
  ASSERT_EQ(::symlink(target.c_str(), lockPath.c_str()), 0);
  PortLock lock;
  ASSERT_EQ(take(&lock), LockOutcome::Taken);
  EXPECT_EQ(contentOf(target), "precious\n");
  EXPECT_EQ(contentOf(lockPath), hdb(::getpid()));
  qavel::posix::releasePortLock(&lock);
}

// Runs step in a child process that an alarm ends should it block; step's result, or -1.
template <class Step>
int withinSeconds(unsigned seconds, Step step) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(seconds);
    ::_exit(step() & 0xff);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(PortLockTest, WhatIsNoFileAtTheLocksNameStaysAndTheLockIsNotChecked) {
  // A folder, a FIFO nobody writes to (an open of it for reading that waited for a writer would
  // hang the program) and a socket: none is a lock, none is ours to remove; the port opens
  // without a lock, and the program says that its lock cannot be checked.
  const struct {
    const char* what;
    std::function<bool()> make;
    mode_t type;
  } cases[] = {
      {"a folder", [&] { return ::mkdir(lockPath.c_str(), 0755) == 0; }, S_IFDIR},
      {"a FIFO", [&] { return ::mkfifo(lockPath.c_str(), 0644) == 0; }, S_IFIFO},
      {"a socket",
       [&] {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", lockPath.c_str());
         const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
         ::close(fd);
         return bound;
       },
       S_IFSOCK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.make());
    const auto look = [&] {
      PortLock lock;
      pid_t owner = 4242;
      const LockOutcome outcome = take(&lock, &owner);
      const qavel::posix::LockState state = qavel::posix::inspectPortLock(folder, kDevice);
      const bool named = state.what != nullptr && std::string(state.what) == c.what;
      return outcome == LockOutcome::NotChecked && lock.path.empty() &&
                     state.kind == qavel::posix::LockState::Kind::NotAFile && named
                 ? 0
                 : 1;
    };
    EXPECT_EQ(withinSeconds(5, look), 0) << "blocked (-1), or the wrong outcome (1)";
    ::chmod(folder.c_str(), 0777);
    EXPECT_EQ(platform_test::asOrdinaryUser([&] { return withinSeconds(5, look); }), 0)
        << "as an ordinary user";
    struct stat info {};
    EXPECT_TRUE(::lstat(lockPath.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == c.type)
        << "it was removed or replaced";
    std::system(("rm -rf " + lockPath).c_str());
  }
}

TEST_F(PortLockTest, ALockThatMayNotBeReadMakesThePortBusyAndStays) {
  // An older program run by root made its lock mode 0600: an ordinary user may not read it, so
  // cannot tell whether its process lives. The port is busy, by a holder that cannot be named.
  const pid_t child = ::fork();  // a live owner that is not this process
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  for (const pid_t pid : {child, deadPid()}) {
    write(lockPath, hdb(pid));
    ASSERT_EQ(::chmod(lockPath.c_str(), ::geteuid() == 0 ? 0600 : 0000), 0);
    const int seen = platform_test::asOrdinaryUser([&] {
      PortLock lock;
      pid_t owner = 4242;
      const bool busy = take(&lock, &owner) == LockOutcome::Busy && owner == 0;
      const bool unreadable = qavel::posix::inspectPortLock(folder, kDevice).kind ==
                              qavel::posix::LockState::Kind::Unreadable;
      return (busy ? 0 : 1) + (unreadable ? 0 : 2) +
             (qavel::posix::portLockOwner(folder, kDevice) == 0 ? 0 : 4);
    });
    EXPECT_EQ(seen, 0) << "1: not busy, 2: not told unreadable, 4: an owner named";
    ::chmod(lockPath.c_str(), 0644);
    EXPECT_EQ(contentOf(lockPath), hdb(pid));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST_F(PortLockTest, ReleaseNeverRemovesSomeoneElsesLock) {
  const pid_t other = ::getppid();  // some other live process
  {
    // Replaced by another file meanwhile (our stale lock taken over).
    PortLock lock;
    ASSERT_EQ(take(&lock), LockOutcome::Taken);
    ::unlink(lockPath.c_str());
    write(lockPath, hdb(other));
    qavel::posix::releasePortLock(&lock);
    EXPECT_EQ(contentOf(lockPath), hdb(other));
    ::unlink(lockPath.c_str());
  }
  {
    // The same file, rewritten by another program.
    PortLock lock;
    ASSERT_EQ(take(&lock), LockOutcome::Taken);
    std::ofstream(lockPath, std::ios::in | std::ios::out) << hdb(other);
    qavel::posix::releasePortLock(&lock);
    EXPECT_EQ(contentOf(lockPath), hdb(other));
  }
}

TEST_F(PortLockTest, AFolderThatCannotBeWrittenGivesNoLockButALiveOneThereStillMakesThePortBusy) {
  PortLock lock;
  EXPECT_EQ(qavel::posix::takePortLock(folder + "/missing", kDevice, &lock, nullptr),
            LockOutcome::NotAvailable);
  // A folder the ordinary user may not write (nobody may); a stale lock there cannot be
  // replaced, but a live program's lock there still makes its port busy.
  write(lockPath, hdb(deadPid()));
  write(folder + "/LCK..ttyUSB9", hdb(::getpid()));
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const int outcome = platform_test::asOrdinaryUser([&] {
    PortLock mine;
    pid_t owner = 0;
    return int(qavel::posix::takePortLock(folder, "/dev/ttyUSB7", &mine, &owner)) * 100 +
           int(qavel::posix::takePortLock(folder, "/dev/ttyUSB8", &mine, &owner)) * 10 +
           int(qavel::posix::takePortLock(folder, "/dev/ttyUSB9", &mine, &owner));
  });
  EXPECT_EQ(outcome, int(LockOutcome::NotAvailable) * 100 + int(LockOutcome::NotAvailable) * 10 +
                         int(LockOutcome::Busy));
}

}  // namespace
