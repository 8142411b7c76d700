#include <windows.h>

#include <ctime>

#include "platform/clock.h"

namespace cvca::platform {
namespace {

class Win32Clock final : public Clock {
 public:
  std::uint32_t TickCount() override { return ::GetTickCount(); }
  std::int64_t Now() override { return static_cast<std::int64_t>(std::time(nullptr)); }
  bool ToLocalTime(std::int64_t calendarTime, LocalTime& out) override {
    const __time64_t t = calendarTime;
    std::tm parts{};
    if (_localtime64_s(&parts, &t) != 0) return false;
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    return true;
  }
  void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }
  std::int64_t FileTimeNow() override {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  }
};

}  // namespace

template <>
Clock& Seam<Clock>::Default() {
  static Win32Clock clock;
  return clock;
}

}  // namespace cvca::platform
