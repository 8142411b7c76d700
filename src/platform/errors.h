#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/runtime_error.h"
#include "platform/seam.h"

namespace cvca::platform {

// Windows error numbers: the core's last-error vocabulary on every platform.
namespace win_error {
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kInvalidFunction = 1;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kTooManyOpenFiles = 4;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kOutOfMemory = 14;
inline constexpr std::uint32_t kNotSameDevice = 17;
inline constexpr std::uint32_t kWriteProtect = 19;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kLockViolation = 33;
inline constexpr std::uint32_t kHandleEof = 38;
inline constexpr std::uint32_t kHandleDiskFull = 39;
inline constexpr std::uint32_t kNotSupported = 50;
inline constexpr std::uint32_t kFileExists = 80;
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kBrokenPipe = 109;
inline constexpr std::uint32_t kCallNotImplemented = 120;
inline constexpr std::uint32_t kDiskFull = 112;
inline constexpr std::uint32_t kInsufficientBuffer = 122;
inline constexpr std::uint32_t kInvalidName = 123;
inline constexpr std::uint32_t kNegativeSeek = 131;
inline constexpr std::uint32_t kDirNotEmpty = 145;
inline constexpr std::uint32_t kBusy = 170;
inline constexpr std::uint32_t kAlreadyExists = 183;
inline constexpr std::uint32_t kBadExeFormat = 193;
inline constexpr std::uint32_t kFileTooLarge = 223;
inline constexpr std::uint32_t kFilenameExcedRange = 206;
inline constexpr std::uint32_t kDirectory = 267;
inline constexpr std::uint32_t kStoppedOnSymlink = 681;
inline constexpr std::uint32_t kNoToken = 1008;
inline constexpr std::uint32_t kServiceDoesNotExist = 1060;
inline constexpr std::uint32_t kNoUnicodeTranslation = 1113;
inline constexpr std::uint32_t kNotAllAssigned = 1300;
inline constexpr std::uint32_t kNoSuchPrivilege = 1313;
inline constexpr std::uint32_t kInvalidWindowHandle = 1400;
inline constexpr std::uint32_t kNoSystemResources = 1450;
inline constexpr std::uint32_t kTimeout = 1460;
}  // namespace win_error

class Errors {
 public:
  virtual ~Errors() = default;
  // The calling thread's last-error code (a Windows error number).
  virtual std::uint32_t GetLastError() = 0;
  virtual void SetLastError(std::uint32_t code) = 0;
  // The system's text for a code in the user's default language, exactly as
  // the system gives it (as a rule ending in CR LF); none when it has no text.
  virtual std::optional<std::u16string> SystemText(std::uint32_t code) = 0;
  // Debug output level of the process; changes nothing the library writes.
  virtual void SetDebugErrorLevel(std::uint32_t level) = 0;
  // The C runtime's error number (errno) for the thread's last error: what
  // the runtime's own file calls report for the failure that set it.
  virtual std::int32_t RuntimeError() { return RuntimeErrorFromWinError(GetLastError()); }
};

inline Errors& GetErrors() { return Get<Errors>(); }

}  // namespace cvca::platform
