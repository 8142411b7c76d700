// A message table the test fills in; missing codes fail as the platform does.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "platform/messages.h"

namespace cvca::fakes {

class FakeMessages final : public platform::Messages {
 public:
  std::map<std::pair<platform::MessageSource, std::uint32_t>, std::u16string> texts;
  std::uint32_t missingError = platform::kMessageNotFound;
  int lookups = 0;

  void Add(platform::MessageSource source, std::uint32_t code, std::u16string text) {
    texts[{source, code}] = std::move(text);
  }

  platform::MessageText Lookup(platform::MessageSource source, std::uint32_t code) override {
    ++lookups;
    const auto it = texts.find({source, code});
    if (it == texts.end()) return {std::nullopt, missingError};
    return {it->second, 0};
  }
};

}  // namespace cvca::fakes
