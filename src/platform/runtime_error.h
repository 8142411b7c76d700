// The Windows C runtime's mapping from Windows error numbers to errno
// (header-only: both sides of the seam use it).
#pragma once
#include <cstdint>

namespace cvca::platform {
namespace runtime_error_detail {

// errno values as the Windows C runtime numbers them.
namespace runtime_errno {
inline constexpr std::int32_t kENOENT = 2;
inline constexpr std::int32_t kE2BIG = 7;
inline constexpr std::int32_t kENOEXEC = 8;
inline constexpr std::int32_t kEBADF = 9;
inline constexpr std::int32_t kECHILD = 10;
inline constexpr std::int32_t kEAGAIN = 11;
inline constexpr std::int32_t kENOMEM = 12;
inline constexpr std::int32_t kEACCES = 13;
inline constexpr std::int32_t kEEXIST = 17;
inline constexpr std::int32_t kEXDEV = 18;
inline constexpr std::int32_t kEINVAL = 22;
inline constexpr std::int32_t kEMFILE = 24;
inline constexpr std::int32_t kENOSPC = 28;
inline constexpr std::int32_t kEPIPE = 32;
inline constexpr std::int32_t kENOTEMPTY = 41;
}  // namespace runtime_errno

struct RuntimeErrorRow {
  std::uint32_t code;
  std::int32_t error;
};

inline constexpr RuntimeErrorRow kRuntimeErrors[] = {
    {1, runtime_errno::kEINVAL},      // ERROR_INVALID_FUNCTION
    {2, runtime_errno::kENOENT},      // ERROR_FILE_NOT_FOUND
    {3, runtime_errno::kENOENT},      // ERROR_PATH_NOT_FOUND
    {4, runtime_errno::kEMFILE},      // ERROR_TOO_MANY_OPEN_FILES
    {5, runtime_errno::kEACCES},      // ERROR_ACCESS_DENIED
    {6, runtime_errno::kEBADF},       // ERROR_INVALID_HANDLE
    {7, runtime_errno::kENOMEM},      // ERROR_ARENA_TRASHED
    {8, runtime_errno::kENOMEM},      // ERROR_NOT_ENOUGH_MEMORY
    {9, runtime_errno::kENOMEM},      // ERROR_INVALID_BLOCK
    {10, runtime_errno::kE2BIG},      // ERROR_BAD_ENVIRONMENT
    {11, runtime_errno::kENOEXEC},    // ERROR_BAD_FORMAT
    {12, runtime_errno::kEINVAL},     // ERROR_INVALID_ACCESS
    {13, runtime_errno::kEINVAL},     // ERROR_INVALID_DATA
    {15, runtime_errno::kENOENT},     // ERROR_INVALID_DRIVE
    {16, runtime_errno::kEACCES},     // ERROR_CURRENT_DIRECTORY
    {17, runtime_errno::kEXDEV},      // ERROR_NOT_SAME_DEVICE
    {18, runtime_errno::kENOENT},     // ERROR_NO_MORE_FILES
    {33, runtime_errno::kEACCES},     // ERROR_LOCK_VIOLATION
    {53, runtime_errno::kENOENT},     // ERROR_BAD_NETPATH
    {65, runtime_errno::kEACCES},     // ERROR_NETWORK_ACCESS_DENIED
    {67, runtime_errno::kENOENT},     // ERROR_BAD_NET_NAME
    {80, runtime_errno::kEEXIST},     // ERROR_FILE_EXISTS
    {82, runtime_errno::kEACCES},     // ERROR_CANNOT_MAKE
    {83, runtime_errno::kEACCES},     // ERROR_FAIL_I24
    {87, runtime_errno::kEINVAL},     // ERROR_INVALID_PARAMETER
    {89, runtime_errno::kEAGAIN},     // ERROR_NO_PROC_SLOTS
    {108, runtime_errno::kEACCES},    // ERROR_DRIVE_LOCKED
    {109, runtime_errno::kEPIPE},     // ERROR_BROKEN_PIPE
    {112, runtime_errno::kENOSPC},    // ERROR_DISK_FULL
    {114, runtime_errno::kEBADF},     // ERROR_INVALID_TARGET_HANDLE
    {124, runtime_errno::kEINVAL},    // ERROR_INVALID_LEVEL
    {128, runtime_errno::kECHILD},    // ERROR_WAIT_NO_CHILDREN
    {129, runtime_errno::kECHILD},    // ERROR_CHILD_NOT_COMPLETE
    {130, runtime_errno::kEBADF},     // ERROR_DIRECT_ACCESS_HANDLE
    {131, runtime_errno::kEINVAL},    // ERROR_NEGATIVE_SEEK
    {132, runtime_errno::kEACCES},    // ERROR_SEEK_ON_DEVICE
    {145, runtime_errno::kENOTEMPTY}, // ERROR_DIR_NOT_EMPTY
    {158, runtime_errno::kEACCES},    // ERROR_NOT_LOCKED
    {161, runtime_errno::kENOENT},    // ERROR_BAD_PATHNAME
    {164, runtime_errno::kEAGAIN},    // ERROR_MAX_THRDS_REACHED
    {167, runtime_errno::kEACCES},    // ERROR_LOCK_FAILED
    {183, runtime_errno::kEEXIST},    // ERROR_ALREADY_EXISTS
    {206, runtime_errno::kENOENT},    // ERROR_FILENAME_EXCED_RANGE
    {215, runtime_errno::kEAGAIN},    // ERROR_NESTING_NOT_ALLOWED
    {1816, runtime_errno::kENOMEM},   // ERROR_NOT_ENOUGH_QUOTA
};

}  // namespace runtime_error_detail

// The Windows C runtime's errno for a Windows error number, as the runtime
// maps the error of a failed system call (its own errno numbering: ENOENT 2,
// EACCES 13, EEXIST 17, EINVAL 22, ...); 0 for 0.
inline std::int32_t RuntimeErrorFromWinError(std::uint32_t code) {
  using namespace runtime_error_detail;
  if (code == 0) return 0;
  for (const auto& row : kRuntimeErrors) {
    if (row.code == code) return row.error;
  }
  // ERROR_WRITE_PROTECT (19) to ERROR_SHARING_BUFFER_EXCEEDED (36): the
  // device and sharing refusals, a sharing violation (32) among them.
  if (code >= 19 && code <= 36) return runtime_errno::kEACCES;
  // ERROR_INVALID_STARTING_CODESEG (188) to ERROR_INFLOOP_IN_RELOC_CHAIN (202).
  if (code >= 188 && code <= 202) return runtime_errno::kENOEXEC;
  return runtime_errno::kEINVAL;
}

}  // namespace cvca::platform
