// Standard output through the C runtime, the same on every system (on
// Windows in the runtime's text mode, as the library's lines always went):
// one definition serves both backends.
#include <cstdio>

#include "platform/console.h"

namespace cvca::platform {
namespace {

class StdioConsole final : public Console {
 public:
  void WriteStdout(std::string_view bytes) override {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
  }
};

}  // namespace

template <>
Console& Seam<Console>::Default() {
  static StdioConsole console;
  return console;
}

}  // namespace cvca::platform
