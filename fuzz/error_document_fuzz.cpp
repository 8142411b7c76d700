// Any bytes a server sends as an error document: never crash, never throw,
// and a refused document leaves result 0 and an empty detail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t result = 1;
  std::u16string detail = u"x";
  const auto status = cvn::ReadErrorDocument(std::string_view(reinterpret_cast<const char*>(data), size), result, detail);
  if (status < 0 && (result != 0 || !detail.empty())) std::abort();
  if (status >= 0 && detail.empty()) std::abort();
  return 0;
}
