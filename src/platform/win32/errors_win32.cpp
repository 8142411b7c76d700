#include <windows.h>

#include "platform/errors.h"

namespace cvca::platform {
namespace {

class Win32Errors final : public Errors {
 public:
  std::uint32_t GetLastError() override { return ::GetLastError(); }
  void SetLastError(std::uint32_t code) override { ::SetLastError(code); }
  std::optional<std::u16string> SystemText(std::uint32_t code) override {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, LANG_USER_DEFAULT,
                                   reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (n == 0 || buffer == nullptr) return std::nullopt;
    std::u16string text(reinterpret_cast<const char16_t*>(buffer), n);
    LocalFree(buffer);
    return text;
  }
  void SetDebugErrorLevel(std::uint32_t level) override { ::SetDebugErrorLevel(level); }
};

}  // namespace

template <>
Errors& Seam<Errors>::Default() {
  static Win32Errors errors;
  return errors;
}

}  // namespace cvca::platform
