// A scratch directory as the current one, fake clock and console,
// and the install log open, for the document tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf.h"
#include "fakes/fake_platform.h"
#include "fakes/temp_dir.h"
#include "frame/install_log.h"
#include "xml/xml.h"

namespace cvca::testing {

class XmlTest : public ::testing::Test {
 protected:
  XmlTest() : cwd_(dir_.path()) {
    InstallLog::ResetForTesting();
    InstallLog::Open();
  }
  ~XmlTest() override { InstallLog::ResetForTesting(); }

  // What the log received since the last call.
  std::string TakeLog() {
    std::string lines = console_.written;
    console_.written.clear();
    return lines;
  }

  static std::u16string Wide(const std::string& text) { return cvca::Utf8ToUtf16(text); }

  static std::string Take(char* value) {
    if (value == nullptr) return "<none>";
    std::string copy(value);
    std::free(value);
    return copy;
  }

  static std::vector<std::string> TakeList(IXML& xml, char** list) {
    std::vector<std::string> items;
    if (list == nullptr) return {"<none>"};
    for (std::size_t i = 0; list[i] != nullptr; ++i) items.emplace_back(list[i]);
    xml.FreeMany(list);
    return items;
  }

  fakes::TempDir dir_;
  fakes::ScopedCurrentDirectory cwd_;
  fakes::FakeClock clock_;
  fakes::FakeConsole console_;
  platform::ScopedOverride<platform::Clock> useClock_{clock_};
  platform::ScopedOverride<platform::Console> useConsole_{console_};
};

}  // namespace cvca::testing
