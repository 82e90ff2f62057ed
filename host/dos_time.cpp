#include "host/dos_time.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>

namespace qv {

namespace {

int64_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm = {.tm_sec = second, .tm_min = minute, .tm_hour = hour, .tm_mday = day, .tm_mon = month - 1,
                  .tm_year = year - 1900, .tm_wday = 0, .tm_yday = 0, .tm_isdst = -1, .tm_gmtoff = 0, .tm_zone = nullptr};
  return mktime(&tm);
}

// Each conversion checks the zone file; the entries of an archive and the
// files written from them mostly share a time, so the last conversion each
// way is kept, with the zone it was made in.
struct KeptTime {
  bool valid = false;
  bool zoneSet = false;
  std::string zone;
  uint16_t date = 0, time = 0;
  int64_t seconds = 0;

  bool InZone(const char* tz) const { return valid && zoneSet == (tz != nullptr) && (!tz || zone == tz); }
  bool Matches(const char* tz, uint16_t d, uint16_t t) const { return InZone(tz) && d == date && t == time; }
};

}  // namespace

void PackTime(int64_t seconds, uint16_t& date, uint16_t& time) {
  static KeptTime kept;
  const char* tz = std::getenv("TZ");
  if (kept.InZone(tz) && kept.seconds == seconds) {
    date = kept.date;
    time = kept.time;
    return;
  }
  time_t t = static_cast<time_t>(seconds);
  struct tm tm = {};
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) {
    tm = {};
    tm.tm_year = 80;
    tm.tm_mday = 1;
  } else if (tm.tm_year > 207) {
    tm = {};
    tm.tm_year = 207;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 59;
  }
  date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  kept = {true, tz != nullptr, tz ? tz : "", date, time, seconds};
}

int64_t UnpackTime(uint16_t date, uint16_t time) {
  static KeptTime kept;
  const char* tz = std::getenv("TZ");
  if (kept.Matches(tz, date, time)) return kept.seconds;
  const int64_t seconds = LocalTime(1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63,
                                    (time & 31) * 2);
  // Fields out of range (month 0, hour 24 of the last day of 2107) roll over into
  // times that no DOS word holds.
  kept = {true, tz != nullptr, tz ? tz : "", date, time,
          std::clamp<int64_t>(seconds, LocalTime(1980, 1, 1, 0, 0, 0), LocalTime(2107, 12, 31, 23, 59, 58))};
  return kept.seconds;
}

}  // namespace qv
