#include <time.h>

#include <cerrno>

#include "platform/clock.h"

namespace cvca::platform {
namespace {

class PosixClock final : public Clock {
 public:
  std::uint32_t TickCount() override {
    // Like GetTickCount: milliseconds since boot, suspend included, cut to 32 bits.
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
  }
  std::int64_t Now() override { return static_cast<std::int64_t>(time(nullptr)); }
  bool ToLocalTime(std::int64_t calendarTime, LocalTime& out) override {
    const time_t t = static_cast<time_t>(calendarTime);
    tm parts{};
    if (localtime_r(&t, &parts) == nullptr) return false;
    out = LocalTimeOf(parts);
    return true;
  }
  void Sleep(std::uint32_t milliseconds) override {
    timespec request{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
  }
  std::int64_t FileTimeNow() override {
    // The kernel stamps file times from the coarse real-time clock; reading
    // the same clock keeps a write right after this call from looking older.
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &ts) != 0) clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
  }
};

}  // namespace

template <>
Clock& Seam<Clock>::Default() {
  static PosixClock clock;
  return clock;
}

}  // namespace cvca::platform
