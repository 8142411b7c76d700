#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/seam.h"

namespace cvca::platform {

// Conversion from the system's ANSI code page (a build setting off Windows).
class CodePage {
 public:
  virtual ~CodePage() = default;
  // None only when the platform fails the conversion.
  virtual std::optional<std::u16string> AnsiToWide(std::string_view bytes) = 0;
};

inline CodePage& GetCodePage() { return Get<CodePage>(); }

}  // namespace cvca::platform
