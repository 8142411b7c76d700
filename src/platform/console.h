#pragma once
#include <string_view>

#include "platform/seam.h"

namespace cvca::platform {

class Console {
 public:
  virtual ~Console() = default;
  // Writes bytes to the process's standard output and flushes; errors ignored.
  virtual void WriteStdout(std::string_view bytes) = 0;
};

inline Console& GetConsole() { return Get<Console>(); }

}  // namespace cvca::platform
