// The process table over a Tool Help snapshot. An opened process's id is
// not given to another process while its handle is open, so what is read
// through the handle and what the handle terminates is one process.
#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "platform/errors.h"
#include "platform/processes.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide_path.h"

namespace cvca::platform {
namespace {

// Copies the failing Win32 call's error into the core's error state. It must run before any other
// call that could change the last error.
void KeepLastError() { GetErrors().SetLastError(::GetLastError()); }

using win32::FromWide;
using win32::UniqueHandle;

class Win32Process final : public ProcessObject {
 public:
  explicit Win32Process(HANDLE handle) : handle_(handle) {}

  std::optional<std::string> ExecutableFileName() override {
    // 32768 wide characters covers the longest extended-length path. size goes in as the buffer
    // length and comes back as the characters written, without the terminator.
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(handle_.get(), 0, path.data(), &size)) {
      KeepLastError();
      return std::nullopt;
    }
    path.resize(size);
    // Keeps only the last path component: "C:\Apps\tool.exe" gives "tool.exe", and a path with no
    // separator is kept whole.
    const std::size_t separator = path.find_last_of(L"\\/");
    return FromWide(path.c_str() + (separator == std::wstring::npos ? 0 : separator + 1));
  }

  bool Terminate(std::uint32_t exitCode) override {
    if (::TerminateProcess(handle_.get(), exitCode)) return true;
    KeepLastError();
    return false;
  }

 private:
  UniqueHandle handle_;
};

class Win32ProcessTable final : public ProcessTable {
 public:
  std::optional<std::vector<ProcessEntry>> Snapshot() override {
    const UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) {
      KeepLastError();
      return std::nullopt;
    }
    std::vector<ProcessEntry> entries;
    PROCESSENTRY32W entry{};
    // Process32FirstW requires dwSize to be set before the first call; the same entry is then
    // reused for every later one.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
      // Forces a terminator in case szExeFile came back full.
      entry.szExeFile[MAX_PATH - 1] = L'\0';
      entries.push_back({entry.th32ProcessID, FromWide(entry.szExeFile)});
    }
    return entries;
  }

  std::uint32_t CurrentProcessId() override { return ::GetCurrentProcessId(); }

  std::unique_ptr<ProcessObject> OpenForTermination(std::uint32_t id) override {
    // The query rights let ExecutableFileName read the image name through the same handle that
    // Terminate uses.
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION,
                                   FALSE, id);
    if (process == nullptr) {
      KeepLastError();
      return nullptr;
    }
    // Wrapped before the id check, so the handle is closed when the id does not match and nullptr
    // is returned.
    auto opened = std::make_unique<Win32Process>(process);
    if (::GetProcessId(process) != id) {
      GetErrors().SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return opened;
  }
};

}  // namespace

template <>
ProcessTable& Seam<ProcessTable>::Default() {
  static Win32ProcessTable table;
  return table;
}

}  // namespace cvca::platform
