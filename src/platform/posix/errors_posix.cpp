/*
 * Keeps a Windows-style last-error code per thread, together with the errno it came from when
 * there was one, and maps errno values and codes into each other's terms. SetLastError stores a
 * code and forgets any errno. SetLastErrorFromErrno goes through the seam and then records the
 * errno only when the default state is active. RuntimeError prefers that recorded errno over a
 * number derived from the code. SystemText gives the English wording Windows uses for the codes
 * listed.
 */
#include "platform/posix/errors_posix.h"

#include <cerrno>
#include <string_view>

#include "platform/errors.h"

namespace cvca::platform {
namespace {

// Thread-local, so one thread's failure never overwrites the code another thread is about to read.
thread_local std::uint32_t t_lastError = 0;
// The errno behind t_lastError when a failed call set it, else 0: the C
// runtime's own number, which the Windows number stands for less exactly.
thread_local int t_errno = 0;

// English system texts of the codes this backend can produce, worded and
// terminated (CR LF) as Windows words them, so log lines read the same.
struct SystemTextRow {
  std::uint32_t code;
  std::u16string_view text;
};

// Searched linearly by SystemText; any code missing from the table gets no text at all, rather
// than a generic message.
constexpr SystemTextRow kSystemTexts[] = {
    {0, u"The operation completed successfully.\r\n"},
    {1, u"Incorrect function.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {3, u"The system cannot find the path specified.\r\n"},
    {4, u"The system cannot open the file.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough memory resources are available to process this command.\r\n"},
    {14, u"Not enough memory resources are available to complete this operation.\r\n"},
    {17, u"The system cannot move the file to a different disk drive.\r\n"},
    {19, u"The media is write protected.\r\n"},
    {32, u"The process cannot access the file because it is being used by another process.\r\n"},
    {33, u"The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {38, u"Reached the end of the file.\r\n"},
    {39, u"The disk is full.\r\n"},
    {50, u"The request is not supported.\r\n"},
    {80, u"The file exists.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {109, u"The pipe has been ended.\r\n"},
    {112, u"There is not enough space on the disk.\r\n"},
    {120, u"This function is not supported on this system.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {123, u"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {131, u"An attempt was made to move the file pointer before the beginning of the file.\r\n"},
    {145, u"The directory is not empty.\r\n"},
    {170, u"The requested resource is in use.\r\n"},
    {183, u"Cannot create a file when that file already exists.\r\n"},
    {193, u"%1 is not a valid Win32 application.\r\n"},
    {206, u"The filename or extension is too long.\r\n"},
    {223, u"The file size exceeds the limit allowed and cannot be saved.\r\n"},
    {267, u"The directory name is invalid.\r\n"},
    {681, u"The create operation stopped after reaching a symbolic link.\r\n"},
    {1008, u"An attempt was made to reference a token that does not exist.\r\n"},
    {1060, u"The specified service does not exist as an installed service.\r\n"},
    {1062, u"The service has not been started.\r\n"},
    {1113, u"No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {1300, u"Not all privileges or groups referenced are assigned to the caller.\r\n"},
    {1313, u"A specified privilege does not exist.\r\n"},
    {1314, u"A required privilege is not held by the client.\r\n"},
    {1450, u"Insufficient system resources exist to complete the requested service.\r\n"},
    {1460, u"This operation returned because the timeout period expired.\r\n"},
};

class PosixErrors final : public Errors {
 public:
  std::uint32_t GetLastError() override { return t_lastError; }
  // Zeroing the errno keeps RuntimeError from reporting a stale errno after a code that did not
  // come from one.
  void SetLastError(std::uint32_t code) override {
    t_lastError = code;
    t_errno = 0;
  }
  std::optional<std::u16string> SystemText(std::uint32_t code) override {
    for (const auto& row : kSystemTexts) {
      if (row.code == code) return std::u16string(row.text);
    }
    return std::nullopt;
  }
  // Nothing here keeps a debug level, so the value is ignored.
  void SetDebugErrorLevel(std::uint32_t) override {}
  // After SetLastErrorFromErrno(ENOENT) on the default state this yields ENOENT itself; after
  // SetLastError(5) alone it falls back to RuntimeErrorFromWinError(5).
  std::int32_t RuntimeError() override { return t_errno != 0 ? t_errno : RuntimeErrorFromWinError(t_lastError); }
};

}  // namespace

template <>
Errors& Seam<Errors>::Default() {
  static PosixErrors errors;
  return errors;
}

namespace posix {

// Several errno values collapse into one code: EACCES, EPERM, EROFS and EISDIR all become access
// denied, and ENOSPC and EDQUOT both become disk full. Any value not listed becomes invalid
// function, and 0 becomes success.
std::uint32_t WinErrorFromErrno(int err) {
  switch (err) {
    case 0: return win_error::kSuccess;
    case ENOENT: return win_error::kFileNotFound;
    case ENOTDIR: return win_error::kPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return win_error::kAccessDenied;
    case EMFILE:
    case ENFILE: return win_error::kTooManyOpenFiles;
    case EBADF: return win_error::kInvalidHandle;
    case ENOMEM: return win_error::kNotEnoughMemory;
    case EXDEV: return win_error::kNotSameDevice;
    case EBUSY:
    case ETXTBSY: return win_error::kBusy;
    case EEXIST: return win_error::kAlreadyExists;
    case EINVAL: return win_error::kInvalidParameter;
    case ENOSPC:
    case EDQUOT: return win_error::kDiskFull;
    case ENAMETOOLONG: return win_error::kFilenameExcedRange;
    case ENOTEMPTY: return win_error::kDirNotEmpty;
    case EPIPE: return win_error::kBrokenPipe;
    case ELOOP: return win_error::kInvalidName;
    case EAGAIN: return win_error::kLockViolation;
    case ETIMEDOUT: return win_error::kTimeout;
    case ENOTSUP: return win_error::kNotSupported;
    case EILSEQ: return win_error::kNoUnicodeTranslation;
    default: return win_error::kInvalidFunction;
  }
}

// Through the seam, so a test that replaces the error state sees the codes
// too; the errno itself is kept with the default state's code.
void SetLastErrorFromErrno(int err) {
  Errors& errors = GetErrors();
  errors.SetLastError(WinErrorFromErrno(err));
  // This must come after SetLastError, which zeroes t_errno. When a test has replaced the error
  // state, t_errno is left as the default state had it.
  if (&errors == &Seam<Errors>::Default()) t_errno = err;
}

}  // namespace posix
}  // namespace cvca::platform
