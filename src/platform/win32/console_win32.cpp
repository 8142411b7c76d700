#include <cstdio>

#include "platform/console.h"

namespace cvca::platform {
namespace {

// Standard output in the runtime's text mode, as the library's lines always went.
class Win32Console final : public Console {
 public:
  void WriteStdout(std::string_view bytes) override {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
  }
};

}  // namespace

template <>
Console& Seam<Console>::Default() {
  static Win32Console console;
  return console;
}

}  // namespace cvca::platform
