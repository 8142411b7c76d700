/*
 * Loads the custom-action DLL with LoadLibraryW and resolves exports with GetProcAddress, behind
 * the Library interface. DefaultLibraryPath looks for cvca.dll beside the running executable, and
 * otherwise falls back to CVCA_BUILD_LIBRARY_DIR.
 */
#include <windows.h>

#include <string>

#include "base/utf.h"
#include "tools/cvca/library.h"

namespace cvca::runner {
namespace {

class Win32Library final : public Library {
 public:
  explicit Win32Library(HMODULE module) : module_(module) {}
  ~Win32Library() override { FreeLibrary(module_); }
  void* Symbol(const char* name) override { return reinterpret_cast<void*>(GetProcAddress(module_, name)); }

 private:
  HMODULE module_;
};

// Copies each UTF-16 unit into one wchar_t, which holds one unit on Windows, so LoadLibraryW gets
// the path unchanged.
std::wstring Wide(const std::string& utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

}  // namespace

std::unique_ptr<Library> LoadLibraryFile(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryW(Wide(path).c_str());
  if (module == nullptr) {
    error = "LoadLibraryW failed with error " + std::to_string(GetLastError());
    return nullptr;
  }
  return std::make_unique<Win32Library>(module);
}

std::string DefaultLibraryPath() {
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // When n equals the buffer size, the path was cut off, so only a complete path is used to look
  // beside the program.
  if (n > 0 && n < buffer.size()) {
    buffer.resize(n);
    const auto slash = buffer.find_last_of(L"\\/");
    const std::wstring beside = buffer.substr(0, slash + 1) + L"cvca.dll";
    if (GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) {
      return Utf16ToUtf8(std::u16string(beside.begin(), beside.end()));
    }
  }
  return std::string(CVCA_BUILD_LIBRARY_DIR) + "/cvca.dll";
}

}  // namespace cvca::runner
