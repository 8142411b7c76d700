/*
 * Reads the current process's image path in NT device form and the device target of a drive
 * letter. Both methods take a capacity in wide characters and reject 0 or anything above
 * 0x7FFFFFFF, so the DWORD casts are exact. On failure they return nothing and leave the reason in
 * the thread's last error.
 */
#include <windows.h>
#include <psapi.h>

#include <vector>

#include "platform/process_image.h"

namespace cvca::platform {
namespace {

class Win32ProcessImage final : public ProcessImage {
 public:
  std::optional<std::u16string> DeviceImagePath(std::size_t capacity) override {
    if (capacity == 0 || capacity > 0x7FFFFFFF) {
      ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return std::nullopt;
    }
    HANDLE process = ::OpenProcess(MAXIMUM_ALLOWED, FALSE, ::GetCurrentProcessId());
    if (process == nullptr) return std::nullopt;
    std::vector<wchar_t> buffer(capacity, L'\0');
    const DWORD length = ::GetProcessImageFileNameW(process, buffer.data(), static_cast<DWORD>(capacity));
    // Taken before CloseHandle, which may change the last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(process);
    // A result that reaches the capacity may be truncated, so it fails with
    // ERROR_INSUFFICIENT_BUFFER just like a zero length fails with the call's own error.
    if (length == 0 || length >= capacity) {
      ::SetLastError(length == 0 ? error : ERROR_INSUFFICIENT_BUFFER);
      return std::nullopt;
    }
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
  }

  std::optional<std::u16string> DosDeviceTarget(char16_t letter, std::size_t capacity) override {
    if (capacity == 0 || capacity > 0x7FFFFFFF) {
      ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return std::nullopt;
    }
    const wchar_t drive[3] = {static_cast<wchar_t>(letter), L':', L'\0'};
    std::vector<wchar_t> buffer(capacity + 1, L'\0');  // one spare, never handed out
    // QueryDosDeviceW is told only capacity, so the extra element keeps a terminator even when the
    // returned list fills the buffer.
    const DWORD stored = ::QueryDosDeviceW(drive, buffer.data(), static_cast<DWORD>(capacity));
    if (stored == 0) return std::nullopt;
    // The answer is a list of NUL-terminated targets; the first one counts.
    std::size_t length = 0;
    while (length < capacity && buffer[length] != L'\0') ++length;
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
  }
};

}  // namespace

template <>
ProcessImage& Seam<ProcessImage>::Default() {
  static Win32ProcessImage processImage;
  return processImage;
}

}  // namespace cvca::platform
