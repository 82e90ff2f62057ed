/*
 * Checks the conversion between Unix seconds and the packed DOS date and time words, which hold
 * local time. Each test sets TZ and calls tzset before converting, then unsets it, because the
 * zone is state shared by the whole process.
 */
#include "host/dos_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace qv;

namespace {

TEST(PackTime, ClampsToTheYearsOfADosDate) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    int64_t unixTime;
    uint16_t time, date;
  };
  const Case cases[] = {
      {1614834368, 5 << 11 | 6 << 5 | 4, 41 << 9 | 3 << 5 | 4},        // 2021-03-04 05:06:08
      {315532800, 0, 0 << 9 | 1 << 5 | 1},                             // 1980-01-01
      {1000, 0, 0 << 9 | 1 << 5 | 1},                                  // before 1980
      {0xFFFFFFFF, 6 << 11 | 28 << 5 | 7, 126 << 9 | 2 << 5 | 7},      // 2106-02-07 06:28:15
      {4354819200, 23 << 11 | 59 << 5 | 29, 127 << 9 | 12 << 5 | 31},  // 2108-01-01: the last DOS second
  };
  for (const auto& c : cases) {
    // Both start at 1, so an expected 0 proves that PackTime wrote the word. DOS time counts
    // two-second steps: 06:28:15 packs its seconds as 7.
    uint16_t time = 1, date = 1;
    PackTime(c.unixTime, date, time);
    EXPECT_EQ(time, c.time) << c.unixTime;
    EXPECT_EQ(date, c.date) << c.unixTime;
  }
  unsetenv("TZ");
  tzset();
}

TEST(PackTime, UnpackTimeGivesTheSecondBack) {
  setenv("TZ", "UTC", 1);
  tzset();
  uint16_t time = 0, date = 0;
  PackTime(1614834368, date, time);
  EXPECT_EQ(UnpackTime(date, time), 1614834368);
  unsetenv("TZ");
  tzset();
}

// Conversions are kept between calls, but never across a change of zone.
TEST(PackTime, AChangedZoneGivesItsOwnTimes) {
  // POSIX offsets count westward, so EAST-2 is two hours ahead of UTC. The second UTC pass catches
  // a result kept from EAST-2.
  for (const char* zone : {"UTC", "EAST-2", "UTC"}) {
    setenv("TZ", zone, 1);
    tzset();
    const int hours = std::string(zone) == "UTC" ? 5 : 7;
    uint16_t time = 0, date = 0;
    PackTime(1614834368, date, time);  // 2021-03-04 05:06:08 UTC
    EXPECT_EQ(time, hours << 11 | 6 << 5 | 4) << zone;
    const uint16_t fiveOClock = 5 << 11 | 6 << 5 | 4;
    // The same 05:06:08 words name an earlier instant in EAST-2: 03:06:08 UTC, 7200 seconds less.
    EXPECT_EQ(UnpackTime(41 << 9 | 3 << 5 | 4, fiveOClock), 1614834368 - (hours - 5) * 3600) << zone;
  }
  unsetenv("TZ");
  tzset();
}

}  // namespace
