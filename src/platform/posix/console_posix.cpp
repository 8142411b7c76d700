/*
 * Writes bytes to standard output and flushes at once, even for empty input, so output appears
 * immediately; the seam's default is one static instance.
 */
#include <cstdio>

#include "platform/console.h"

namespace cvca::platform {
namespace {

class PosixConsole final : public Console {
 public:
  void WriteStdout(std::string_view bytes) override {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
  }
};

}  // namespace

template <>
Console& Seam<Console>::Default() {
  static PosixConsole console;
  return console;
}

}  // namespace cvca::platform
