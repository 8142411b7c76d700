// Message tables through FormatMessageW. Modules are loaded by full path as
// data files only: the library's message module "vlx.dll" from the directory
// of this library, the network module from the system directory; nothing is
// ever searched for along the loader's path, and no code of them runs.
#include <windows.h>

#include <string>

#include "platform/messages.h"

namespace cvca::platform {
namespace {

constexpr DWORD kDataFileFlags = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;

std::wstring ThisModuleDirectory() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ThisModuleDirectory), &self)) {
    return {};
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring SystemDirectory() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return {};
  std::wstring dir(buffer, n);
  if (dir.back() != L'\\') dir.push_back(L'\\');
  return dir;
}

// A module loaded as a data file, released on scope exit.
class DataModule {
 public:
  explicit DataModule(const std::wstring& directory, const wchar_t* name) {
    if (!directory.empty()) module_ = LoadLibraryExW((directory + name).c_str(), nullptr, kDataFileFlags);
  }
  ~DataModule() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  DataModule(const DataModule&) = delete;
  DataModule& operator=(const DataModule&) = delete;
  HMODULE get() const { return module_; }

 private:
  HMODULE module_ = nullptr;
};

MessageText Format(DWORD flags, HMODULE module, std::uint32_t code, DWORD language) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, module,
                                 code, language, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) {
    const DWORD error = GetLastError();
    if (buffer != nullptr) LocalFree(buffer);
    return {std::nullopt, error};
  }
  std::u16string text(reinterpret_cast<const char16_t*>(buffer), n);
  LocalFree(buffer);
  return {std::move(text), 0};
}

class Win32Messages final : public Messages {
 public:
  MessageText Lookup(MessageSource source, std::uint32_t code) override {
    switch (source) {
      case MessageSource::kSystem:
        return Format(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
      case MessageSource::kNetwork: {
        const DataModule module(SystemDirectory(), L"wininet.dll");
        // Without the module the lookup goes to the process's own image.
        return Format(FORMAT_MESSAGE_FROM_HMODULE, module.get(), code, 0);
      }
      case MessageSource::kLibrary: {
        const DataModule module(ThisModuleDirectory(), L"vlx.dll");
        return Format(FORMAT_MESSAGE_FROM_HMODULE, module.get(), code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
      }
    }
    return {std::nullopt, ERROR_INVALID_PARAMETER};
  }
};

}  // namespace

template <>
Messages& Seam<Messages>::Default() {
  static Win32Messages messages;
  return messages;
}

}  // namespace cvca::platform
