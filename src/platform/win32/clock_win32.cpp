/*
 * Clock on Windows: ticks and sleeping use the system calls, calendar time comes from the C
 * runtime, and local time uses its 64-bit localtime.
 */
#include <windows.h>

#include <ctime>

#include "platform/clock.h"

namespace cvca::platform {
namespace {

class Win32Clock final : public Clock {
 public:
  // GetTickCount counts milliseconds since boot and wraps after about 49.7 days.
  std::uint32_t TickCount() override { return ::GetTickCount(); }
  std::int64_t Now() override { return static_cast<std::int64_t>(std::time(nullptr)); }
  bool ToLocalTime(std::int64_t calendarTime, LocalTime& out) override {
    const __time64_t t = calendarTime;
    std::tm parts{};
    if (_localtime64_s(&parts, &t) != 0) return false;
    out = LocalTimeOf(parts);
    return true;
  }
  void Sleep(std::uint32_t milliseconds) override { ::Sleep(milliseconds); }
  std::int64_t FileTimeNow() override {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    // Joins the two 32-bit halves into one count of 100-nanosecond intervals since 1601.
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
