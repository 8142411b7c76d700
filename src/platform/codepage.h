#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/seam.h"

namespace cvca::platform {

// Conversions between UTF-16 and the system's ANSI code page: on Windows the
// page the system uses now, elsewhere the build's stand-in for it.
class CodePage {
 public:
  virtual ~CodePage() = default;
  // None only when the platform fails the conversion.
  virtual std::optional<std::u16string> AnsiToWide(std::string_view bytes) = 0;
  // A character the code page lacks becomes its default character "?" (or
  // the platform's nearest match); a double-byte page writes two bytes for
  // some characters. None only when the platform fails the conversion.
  virtual std::optional<std::string> WideToAnsi(std::u16string_view text) = 0;
};

inline CodePage& GetCodePage() { return Get<CodePage>(); }

}  // namespace cvca::platform
