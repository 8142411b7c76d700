#pragma once
#include <cstdint>
#include <ctime>

#include "platform/seam.h"

namespace cvca::platform {

// Broken-down local time, the fields the log's time stamp needs.
struct LocalTime {
  int year = 0;   // e.g. 2026
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The fields of the C library's broken-down time, as both backends get it.
inline LocalTime LocalTimeOf(const std::tm& parts) {
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount.
  virtual std::uint32_t TickCount() = 0;
  // Calendar time in seconds since 1970-01-01 UTC.
  virtual std::int64_t Now() = 0;
  // Local time of a calendar time; false when the platform cannot convert it.
  virtual bool ToLocalTime(std::int64_t calendarTime, LocalTime& out) = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // The current time on the scale of FileInfo::modifiedStamp (100-ns units,
  // same epoch), taken from the clock the file system stamps writes with, so
  // that "written after this moment" can be told by comparing the two.
  virtual std::int64_t FileTimeNow() = 0;
};

inline Clock& GetClock() { return Get<Clock>(); }

}  // namespace cvca::platform
