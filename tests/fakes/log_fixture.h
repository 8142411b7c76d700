// The scratch-directory fixture of the tests that log: a scratch current
// directory with the install log in it, and the fake clock, errors and
// console installed.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_platform.h"
#include "fakes/temp_dir.h"
#include "frame/install_log.h"

namespace cvca::testing_support {

class LoggingTest : public ::testing::Test {
 protected:
  LoggingTest() : cwd_(dir_.path()) {
    InstallLog::ResetForTesting();
    InstallLog::Open();
  }
  ~LoggingTest() override { InstallLog::ResetForTesting(); }

  std::string LogBytes() const { return fakes::ReadFileBytes(dir_.path() / InstallLog::kFileName); }

  // The log's lines without the tick and time-stamp prefix; a message's own
  // CR stays on it, the CR LF that ends every line does not, and the empty
  // line after a system text's own CR LF is left out.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    const std::string bytes = LogBytes();
    const std::string stamp = "Dec 09 18:11:05: ";
    std::size_t start = 0;
    while (start < bytes.size()) {
      std::size_t end = bytes.find("\r\n", start);
      if (end == std::string::npos) end = bytes.size();
      std::string line = bytes.substr(start, end - start);
      const std::size_t at = line.find(stamp);
      if (!line.empty()) out.push_back(at == std::string::npos ? line : line.substr(at + stamp.size()));
      start = end + 2;
    }
    return out;
  }

  fakes::TempDir dir_;
  fakes::ScopedCurrentDirectory cwd_;
  fakes::FakeClock clock_;
  fakes::FakeErrors errors_;
  fakes::FakeConsole console_;
  platform::ScopedOverride<platform::Clock> useClock_{clock_};
  platform::ScopedOverride<platform::Errors> useErrors_{errors_};
  platform::ScopedOverride<platform::Console> useConsole_{console_};
};

}  // namespace cvca::testing_support
