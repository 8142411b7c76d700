/*
 * Converts the core's UTF-8 strings to UTF-16 and back, each by measuring with a null buffer and
 * then converting into a buffer of exactly that size. Empty input or a failed measure gives an
 * empty result. ToWidePath also turns slashes into backslashes and prefixes long drive-absolute
 * paths.
 */
#include "platform/win32/wide_path.h"

#include <windows.h>

namespace cvca::platform::win32 {

std::wstring ToWide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // A failed measure gives n of 0 and so an empty string.
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string FromWide(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::string FromWide(const wchar_t* wide) { return wide == nullptr ? std::string() : FromWide(std::wstring(wide)); }

std::wstring ToWidePath(const std::string& utf8) {
  std::wstring path = ToWide(utf8);
  for (auto& c : path) {
    if (c == L'/') c = L'\\';
  }
  const bool driveAbsolute = path.size() > 2 && path[1] == L':' && path[2] == L'\\';
  // A 300-character "C:/x/..." becomes "\\?\C:\x\...". UNC and relative paths never get the
  // prefix, and an existing prefix is not doubled.
  if (driveAbsolute && path.size() >= MAX_PATH && path.rfind(L"\\\\?\\", 0) != 0) {
    path = L"\\\\?\\" + path;
  }
  return path;
}

}  // namespace cvca::platform::win32
