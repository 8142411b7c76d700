// The fixtures of the tests that log: the platform's clock, errors and
// console replaced by fakes, and a scratch current directory with the install
// log in it. Every test fixture that logs is made of these two.
#pragma once
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "fakes/log_messages.h"
#include "fakes/temp_dir.h"
#include "frame/install_log.h"

namespace cvca::fakes {

// The fake clock, errors and console, installed through the seam for the
// object's life. kSystem leaves the system's errors and their texts in
// place, for the tests whose log lines carry the system's own text.
class InstalledFakes {
 public:
  enum class ErrorTexts { kFake, kSystem };

 protected:
  explicit InstalledFakes(ErrorTexts texts = ErrorTexts::kFake) {
    if (texts == ErrorTexts::kFake) useErrors_.emplace(errors_);
  }

  FakeClock clock_;
  FakeErrors errors_;
  FakeConsole console_;
  platform::ScopedOverride<platform::Clock> useClock_{clock_};
  std::optional<platform::ScopedOverride<platform::Errors>> useErrors_;
  platform::ScopedOverride<platform::Console> useConsole_{console_};
};

// A scratch directory as the current one, with the install log in it: opened
// now, or left closed for the first export to open (kClosed); closed and
// forgotten again at the end.
class ScratchLog {
 public:
  enum class Log { kOpen, kClosed };

 protected:
  explicit ScratchLog(Log log = Log::kOpen) : scratchCwd_(dir_.path()) {
    InstallLog::ResetForTesting();
    if (log == Log::kOpen) InstallLog::Open();
  }
  ~ScratchLog() { InstallLog::ResetForTesting(); }
  ScratchLog(const ScratchLog&) = delete;
  ScratchLog& operator=(const ScratchLog&) = delete;

  std::string LogBytes() const { return ReadFileBytes(dir_.path() / InstallLog::kFileName); }

  // The log's lines without the tick and time-stamp prefix; a message's own
  // CR stays on it, the CR LF that ends every line does not, and the empty
  // line after a system text's own CR LF is left out.
  std::vector<std::string> Messages() const { return LogMessagesWithOwnCr(LogBytes()); }

  TempDir dir_;
  ScopedCurrentDirectory scratchCwd_;
};

// The fakes installed first, then the scratch directory and the log.
class LoggingTest : public ::testing::Test, protected InstalledFakes, protected ScratchLog {
 protected:
  explicit LoggingTest(Log log = Log::kOpen, ErrorTexts texts = ErrorTexts::kFake)
      : InstalledFakes(texts), ScratchLog(log) {}
};

}  // namespace cvca::fakes
