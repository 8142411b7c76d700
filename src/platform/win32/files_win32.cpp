#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/win32/security_descriptor.h"
#include "platform/win32/wide_path.h"

namespace cvca::platform {
namespace {

// The system's last error, also where the thread's errors are kept through
// the seam (the core decides on these codes).
void Report() { GetErrors().SetLastError(::GetLastError()); }

using win32::FromWide;
using win32::ToWide;
using win32::ToWidePath;

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE release() {
    const HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

class Win32File final : public File {
 public:
  explicit Win32File(HANDLE h) : handle_(h) {}

  bool Read(void* buffer, std::size_t size, std::size_t& got) override {
    got = 0;
    DWORD n = 0;
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!ReadFile(handle_.get(), buffer, chunk, &n, nullptr)) return false;
    got = n;
    return true;
  }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got) override {
    got = 0;
    LARGE_INTEGER zero{}, saved{};
    if (!SetFilePointerEx(handle_.get(), zero, &saved, FILE_CURRENT)) return false;
    auto* p = static_cast<unsigned char*>(buffer);
    bool ok = true;
    while (got < size) {
      OVERLAPPED at{};
      const std::uint64_t position = offset + got;
      at.Offset = static_cast<DWORD>(position);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
      const std::size_t left = size - got;
      const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
      DWORD n = 0;
      if (!ReadFile(handle_.get(), p + got, chunk, &n, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) break;
        ok = false;
        break;
      }
      if (n == 0) break;
      got += n;
    }
    const DWORD error = ::GetLastError();
    SetFilePointerEx(handle_.get(), saved, nullptr, FILE_BEGIN);  // reads at an offset leave the position alone
    ::SetLastError(error);
    return ok;
  }
  bool Write(const void* data, std::size_t size) override {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
      const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
      DWORD n = 0;
      if (!WriteFile(handle_.get(), p, chunk, &n, nullptr)) return false;
      p += n;
      size -= n;
    }
    return true;
  }
  bool Flush() override { return true; }  // writes are unbuffered
  bool Sync() override { return FlushFileBuffers(handle_.get()) != 0; }
  bool Size(std::uint64_t& size) override {
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(handle_.get(), &value)) return false;
    size = static_cast<std::uint64_t>(value.QuadPart);
    return true;
  }
  bool Resize(std::uint64_t size) override {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    return SetFilePointerEx(handle_.get(), at, nullptr, FILE_BEGIN) && SetEndOfFile(handle_.get());
  }
  bool Facts(FileFacts& facts) override {
    facts = FileFacts{};
    ::SetLastError(NO_ERROR);
    const DWORD type = GetFileType(handle_.get());
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
      Report();
      return false;
    }
    if (type != FILE_TYPE_DISK) {
      facts.kind = FileKind::kOther;  // a pipe, console or device
      return true;
    }
    BY_HANDLE_FILE_INFORMATION about{};
    if (!GetFileInformationByHandle(handle_.get(), &about)) {
      Report();
      return false;
    }
    if ((about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      facts.kind = FileKind::kLink;  // a symbolic link, junction or another reparse point, opened itself
    } else if ((about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      facts.kind = FileKind::kDirectory;
    } else {
      facts.kind = FileKind::kRegular;
    }
    facts.links = about.nNumberOfLinks;
    facts.size = (static_cast<std::uint64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow;
    facts.modifiedStamp = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(about.ftLastWriteTime.dwHighDateTime) << 32) | about.ftLastWriteTime.dwLowDateTime);
    return true;
  }
  // The DACL and whether it is protected, as a self-relative descriptor.
  bool GetAccess(AccessRules& rules) override {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD read = GetSecurityInfo(handle_.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                       &dacl, nullptr, &descriptor);
    if (read != ERROR_SUCCESS) {
      GetErrors().SetLastError(read);
      return false;
    }
    const DWORD length = GetSecurityDescriptorLength(descriptor);
    rules.descriptor.assign(static_cast<const char*>(descriptor), length);
    LocalFree(descriptor);
    return true;
  }
  bool SetAccess(const AccessRules& rules) override {
    win32::DescriptorBytes descriptor;
    if (!descriptor.Read(rules.descriptor)) {
      Report();
      return false;
    }
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        (descriptor.isProtected() ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD written =
        SetSecurityInfo(handle_.get(), SE_FILE_OBJECT, what, nullptr, nullptr, descriptor.dacl(), nullptr);
    GetErrors().SetLastError(written);
    return written == ERROR_SUCCESS;
  }

 private:
  Handle handle_;
};

class Win32FileSystem final : public FileSystem {
 public:
  std::unique_ptr<File> Open(const std::string& path, OpenMode mode) override {
    DWORD access = 0;
    DWORD disposition = OPEN_EXISTING;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Opened as what the name is: a reparse point (a symbolic link, a
    // junction) is opened itself instead of what it points to, and the
    // caller judges File::Facts.
    bool asItIs = true;
    DWORD extra = 0;
    switch (mode) {
      case OpenMode::kRead:
        access = GENERIC_READ;
        asItIs = false;
        break;
      case OpenMode::kWriteTruncate:
        access = GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        asItIs = false;
        break;
      case OpenMode::kAppend:
        // Append-only data access: every write lands at the end, also with other openers.
        access = GENERIC_READ | FILE_APPEND_DATA;
        disposition = OPEN_ALWAYS;
        break;
      case OpenMode::kReadWrite:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        asItIs = false;
        break;
      case OpenMode::kCreateNew:
        // CREATE_NEW fails on any existing name, a link included. A scratch
        // file is shared with nobody who would write to it.
        access = GENERIC_WRITE | READ_CONTROL | WRITE_DAC;
        disposition = CREATE_NEW;
        share = FILE_SHARE_READ | FILE_SHARE_DELETE;
        break;
      case OpenMode::kReadNoFollow:
        access = GENERIC_READ;
        break;
      case OpenMode::kInspect:
        access = READ_CONTROL | FILE_READ_ATTRIBUTES;
        extra = FILE_FLAG_BACKUP_SEMANTICS;  // folders too
        break;
      case OpenMode::kRewrite:
        // Shared with every reader and writer: a program holding the file
        // open the way the C runtime's fopen does (read and write sharing,
        // no delete sharing) does not stop it.
        access = GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC;
        break;
    }
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | extra | (asItIs ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = CreateFileW(ToWidePath(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      Report();  // the caller tells a missing file from a refused one by it
      return nullptr;
    }
    Handle owner(h);
    if (disposition == OPEN_ALWAYS) ::SetLastError(0);  // ERROR_ALREADY_EXISTS is success here
    return std::make_unique<Win32File>(owner.release());
  }

  bool Stat(const std::string& path, FileInfo& info) override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(ToWidePath(path).c_str(), GetFileExInfoStandard, &data)) return false;
    info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.modifiedStamp = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                                   data.ftLastWriteTime.dwLowDateTime);
    return true;
  }

  bool Copy(const std::string& from, const std::string& to, bool failIfExists) override {
    return CopyFileW(ToWidePath(from).c_str(), ToWidePath(to).c_str(), failIfExists ? TRUE : FALSE) != 0;
  }
  bool Move(const std::string& from, const std::string& to) override {
    return MoveFileW(ToWidePath(from).c_str(), ToWidePath(to).c_str()) != 0;
  }
  bool Replace(const std::string& from, const std::string& to) override {
    // One attempt: a target another program holds open is the caller's to
    // wait for (WriteReplacing).
    if (MoveFileExW(ToWidePath(from).c_str(), ToWidePath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    Report();  // the caller tells a held target by it
    return false;
  }
  bool Remove(const std::string& path) override { return DeleteFileW(ToWidePath(path).c_str()) != 0; }
  bool MakeDirectory(const std::string& path) override {
    return CreateDirectoryW(ToWidePath(path).c_str(), nullptr) != 0;
  }
  bool RemoveEmptyDirectory(const std::string& path) override {
    return ::RemoveDirectoryW(ToWidePath(path).c_str()) != 0;
  }

  std::optional<std::string> CurrentDirectory() override {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return std::nullopt;
    std::wstring buffer(n, L'\0');
    const DWORD got = GetCurrentDirectoryW(n, buffer.data());
    if (got == 0 || got >= n) return std::nullopt;
    buffer.resize(got);
    return FromWide(buffer);
  }
  bool ChangeDirectory(const std::string& path) override {
    std::wstring wide = ToWide(path);
    for (auto& c : wide) {
      if (c == L'/') c = L'\\';
    }
    return SetCurrentDirectoryW(wide.c_str()) != 0;
  }
  std::optional<std::string> FullPath(const std::string& path) override {
    const std::wstring wide = ToWidePath(path);
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return std::nullopt;
    std::wstring buffer(n, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), n, buffer.data(), nullptr);
    if (got == 0 || got >= n) return std::nullopt;
    buffer.resize(got);
    return FromWide(buffer);
  }
  std::optional<std::string> ProgramPath() override {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 6; ++attempt) {
      const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return std::nullopt;
      if (n < buffer.size()) return FromWide(std::wstring(buffer.data(), n));
      buffer.resize(buffer.size() * 4);
    }
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return std::nullopt;
  }
};

}  // namespace

template <>
FileSystem& Seam<FileSystem>::Default() {
  static Win32FileSystem fileSystem;
  return fileSystem;
}

}  // namespace cvca::platform
