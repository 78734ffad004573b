// The names of the snapshots kept with --snapshot-dir, with the time passed in and the time zone
// set by the test (also run under Wine: the Windows build reads the local time its own way).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <ctime>
#include <string>

#include "app/kept_snapshots.h"

namespace {

SnapshotTime atMicroseconds(long long sinceEpoch) {
  return SnapshotTime(
      std::chrono::duration_cast<SnapshotTime::duration>(std::chrono::microseconds(sinceEpoch)));
}

SnapshotTime atMilliseconds(long long sinceEpoch) { return atMicroseconds(sinceEpoch * 1000); }

// Sets TZ for the life of the object, as a user's environment would.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    set(zone);
  }
  ~TimeZone() {
    if (hadOld_) {
      set(old_.c_str());
    } else {
#ifdef _WIN32
      _putenv_s("TZ", "");
      _tzset();
#else
      unsetenv("TZ");
      tzset();
#endif
    }
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  static void set(const char* zone) {
#ifdef _WIN32
    _putenv_s("TZ", zone);
    _tzset();
#else
    setenv("TZ", zone, 1);
    tzset();
#endif
  }
  bool hadOld_ = false;
  std::string old_;
};

TEST(KeptSnapshotName, IsTheDateTimeAndMillisecondWithASuffixFromTheSecondAttempt) {
  const TimeZone utc("UTC0");
  const struct {
    long long microseconds;
    unsigned attempt;
    const char* name;
  } cases[] = {
      {1797934530123000, 1, "qavel-20261222-101530-123.png"},
      {1797934530123000, 2, "qavel-20261222-101530-123-2.png"},
      {1797934530123000, 12, "qavel-20261222-101530-123-12.png"},
      {1772683506007000, 1, "qavel-20260305-040506-007.png"},  // every field padded
      {1772683506007999, 1, "qavel-20260305-040506-007.png"},  // the microseconds cut, not rounded
      {1798761599999999, 1, "qavel-20261231-235959-999.png"},  // never rounded into the next year
      {1798761600000000, 1, "qavel-20270101-000000-000.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keptSnapshotName(atMicroseconds(c.microseconds), c.attempt), c.name)
        << c.microseconds << " attempt " << c.attempt;
  }
}

TEST(KeptSnapshotName, IsInLocalTime) {
  // 22:30:00.500 on 31 December, UTC: in a zone 3 hours east, already the next year.
  {
    const TimeZone east("XYZ-3");
    EXPECT_EQ(keptSnapshotName(atMilliseconds(1798756200500), 1), "qavel-20270101-013000-500.png");
  }
  // 02:00 on 1 January, UTC: 5 hours west, still the last evening of the old year.
  {
    const TimeZone west("ABC+5");
    EXPECT_EQ(keptSnapshotName(atMilliseconds(1798768800000), 1), "qavel-20261231-210000-000.png");
  }
}

}  // namespace
