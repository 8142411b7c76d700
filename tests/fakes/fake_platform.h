// Test doubles for the platform interfaces, installed through the seam.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/errors.h"

namespace cvca::fakes {

// A clock that stands still until the test moves it; Sleep advances it.
class FakeClock final : public platform::Clock {
 public:
  std::uint32_t tick = 1000;
  std::int64_t now = 0;
  platform::LocalTime local{2026, 12, 9, 18, 11, 5};
  bool localTimeFails = false;
  std::uint64_t sleptMs = 0;
  std::int64_t fileTime = 0;  // on the scale of FileInfo::modifiedStamp

  std::uint32_t TickCount() override { return tick; }
  std::int64_t Now() override { return now; }
  bool ToLocalTime(std::int64_t, platform::LocalTime& out) override {
    if (localTimeFails) return false;
    out = local;
    return true;
  }
  void Sleep(std::uint32_t milliseconds) override {
    sleptMs += milliseconds;
    tick += milliseconds;
  }
  std::int64_t FileTimeNow() override { return fileTime; }
};

// Last error per fake (tests are single-threaded) and a table of texts.
class FakeErrors final : public platform::Errors {
 public:
  std::uint32_t lastError = 0;
  std::map<std::uint32_t, std::u16string> texts{{2, u"The system cannot find the file specified.\r\n"},
                                                {5, u"Access is denied.\r\n"}};
  std::uint32_t debugLevel = 0;

  std::uint32_t GetLastError() override { return lastError; }
  void SetLastError(std::uint32_t code) override { lastError = code; }
  std::optional<std::u16string> SystemText(std::uint32_t code) override {
    const auto it = texts.find(code);
    if (it == texts.end()) return std::nullopt;
    return it->second;
  }
  void SetDebugErrorLevel(std::uint32_t level) override { debugLevel = level; }
};

// Collects what would go to standard output.
class FakeConsole final : public platform::Console {
 public:
  std::string written;
  void WriteStdout(std::string_view bytes) override { written.append(bytes); }
};

}  // namespace cvca::fakes
