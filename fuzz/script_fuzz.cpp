// A runner script of any bytes through the parser that turns its lines into
// calls (tokens, quotes, integers, the exports' parameter lists): never a
// crash or a hang, and every call it accepts fits the export it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "tools/cvca/runner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::string error;
  const auto calls = cvca::runner::ParseScript(in, "fuzz.script", error);
  if (!calls) {
    if (error.rfind("fuzz.script:", 0) != 0) std::abort();
    return 0;
  }
  for (const auto& call : *calls) {
    if (call.info == nullptr || call.line < 1) std::abort();
    std::size_t wide = 0, narrow = 0, integers = 0;
    for (const char kind : std::string_view(call.info->params)) {
      wide += kind == 'w';
      narrow += kind == 'n';
      integers += kind == 'i';
    }
    if (call.wide.size() != wide || call.narrow.size() != narrow || call.integers.size() != integers) std::abort();
    if (call.capacity < 0 || call.capacity > (1 << 20)) std::abort();
  }
  // A line on its own: the splitter and the integer reader.
  std::string line(reinterpret_cast<const char*>(data), size);
  if (const auto tokens = cvca::runner::SplitLine(line, error)) {
    for (const auto& token : *tokens) (void)cvca::runner::ParseInteger(token.text);
  }
  return 0;
}
