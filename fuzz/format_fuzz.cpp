// Arbitrary format strings against a fixed set of arguments: the expansion
// either succeeds or refuses, never reads past what it was given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "frame/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string narrow(reinterpret_cast<const char*>(data), size);
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  (void)cvca::fmt::Sprintf(narrow, 42, "text", u"wide", -7, static_cast<const void*>(data));
  (void)cvca::fmt::SprintfW(wide, 42, "text", u"wide", -7, static_cast<const void*>(data));
  return 0;
}
