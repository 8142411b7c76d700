// A scratch directory as the current one, fake clock and console,
// and the install log open, for the document tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf.h"
#include "fakes/log_fixture.h"
#include "xml/xml.h"

namespace cvca::fakes {

class XmlTest : public LoggingTest {
 protected:
  XmlTest() : LoggingTest(Log::kOpen, ErrorTexts::kSystem) {}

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
};

}  // namespace cvca::fakes
