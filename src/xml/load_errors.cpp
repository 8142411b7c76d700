#include "xml/load_errors.h"

#include <new>

#include "base/utf.h"
#include "frame/install_log.h"

namespace cvca::xml {

// A reason that cannot be kept (no memory) does not keep the line from the
// log.
void KeepErrorArgs(std::vector<std::string>& kept, const char* format, std::span<const fmt::Arg> args) {
  try {
    if (auto message = fmt::FormatNarrow(format, args)) kept.push_back(std::move(*message));
  } catch (const std::bad_alloc&) {
  }
  InstallLog::ErrorArgs(format, args);
}

void KeepErrorWArgs(std::vector<std::string>& kept, const char16_t* format, std::span<const fmt::Arg> args) {
  try {
    if (auto message = fmt::FormatWide(format, args)) kept.push_back(Utf16ToUtf8(*message));
  } catch (const std::bad_alloc&) {
  }
  InstallLog::ErrorWArgs(format, args);
}

}  // namespace cvca::xml
