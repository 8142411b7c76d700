// The machine-wide lock: a named auto-reset event used as a binary lock.
#include <windows.h>
#include <sddl.h>

#include "platform/machine_lock.h"
#include "platform/win32/wide_path.h"

namespace cvca::platform {
namespace {

class Win32GlobalLock final : public GlobalLock {
 public:
  Handle CreateOrOpen(const std::u16string& name, const std::u16string& sddl, bool mayCreate) override {
    const std::wstring wideName(name.begin(), name.end());
    HANDLE event = nullptr;
    if (mayCreate) {
      const std::wstring wideSddl(sddl.begin(), sddl.end());
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wideSddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                  nullptr)) {
        return 0;
      }
      SECURITY_ATTRIBUTES attributes{};
      attributes.nLength = sizeof attributes;
      attributes.lpSecurityDescriptor = descriptor;
      attributes.bInheritHandle = FALSE;
      event = ::CreateEventW(&attributes, FALSE, TRUE, wideName.c_str());
      const DWORD error = ::GetLastError();
      ::LocalFree(descriptor);
      ::SetLastError(event != nullptr ? 0 : error);
    } else {
      event = ::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, wideName.c_str());
    }
    return reinterpret_cast<Handle>(event);
  }
  std::uint32_t Wait(Handle handle, std::uint32_t timeoutMs) override {
    return ::WaitForSingleObject(reinterpret_cast<HANDLE>(handle), timeoutMs);
  }
  bool Signal(Handle handle) override { return ::SetEvent(reinterpret_cast<HANDLE>(handle)) != FALSE; }
  void Close(Handle handle) override {
    if (handle != 0) ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  }
};

}  // namespace

template <>
GlobalLock& Seam<GlobalLock>::Default() {
  static Win32GlobalLock lock;
  return lock;
}

}  // namespace cvca::platform
