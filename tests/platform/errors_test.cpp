// The C runtime's error number beside the Windows last error: the number
// the "_tfopen_s" lines carry.
#include "platform/errors.h"

#include <gtest/gtest.h>

#include "fakes/temp_dir.h"
#include "platform/files.h"

namespace {

using cvca::platform::RuntimeErrorFromWinError;

TEST(RuntimeErrorFromWinError, MapsAsTheWindowsRuntimeDoes) {
  const struct {
    std::uint32_t code;
    std::int32_t error;
  } cases[] = {
      {0, 0},
      {2, 2},      // file not found: ENOENT
      {3, 2},      // path not found: ENOENT
      {4, 24},     // too many open files: EMFILE
      {5, 13},     // access denied: EACCES
      {6, 9},      // invalid handle: EBADF
      {8, 12},     // not enough memory: ENOMEM
      {17, 18},    // not the same device: EXDEV
      {19, 13},    // write protect, the first of the refusals
      {32, 13},    // sharing violation
      {33, 13},    // lock violation
      {36, 13},    // sharing buffer exceeded, the last of the refusals
      {37, 22},    // past them: EINVAL
      {80, 17},    // file exists: EEXIST
      {183, 17},   // already exists: EEXIST
      {87, 22},    // invalid parameter: EINVAL
      {112, 28},   // disk full: ENOSPC
      {145, 41},   // directory not empty: the runtime's ENOTEMPTY
      {188, 8},    // the executable-format range: ENOEXEC
      {193, 8},
      {202, 8},
      {203, 22},
      {206, 2},    // name too long: ENOENT
      {1816, 12},  // not enough quota: ENOMEM
      {1460, 22},  // anything else: EINVAL
      {0xFFFFFFFFu, 22},
  };
  for (const auto& c : cases) EXPECT_EQ(RuntimeErrorFromWinError(c.code), c.error) << c.code;
}

// Through the platform's own error state: a new file in a missing folder.
// Windows reports "path not found" (3), POSIX "file not found" (2); the C
// runtime's number is ENOENT for both.
TEST(RuntimeError, FollowsTheLastErrorOfTheFailedCall) {
  cvca::fakes::TempDir dir;
  auto& errors = cvca::platform::GetErrors();
  const auto file = cvca::platform::GetFileSystem().Open((dir.path() / "missing" / "x.xml").string(),
                                                         cvca::platform::OpenMode::kCreateNew);
  ASSERT_EQ(file, nullptr);
  EXPECT_TRUE(errors.GetLastError() == 2 || errors.GetLastError() == 3) << errors.GetLastError();
  EXPECT_EQ(errors.RuntimeError(), 2);
  // A last error set directly has the runtime's number of its own.
  errors.SetLastError(5);
  EXPECT_EQ(errors.RuntimeError(), 13);
  errors.SetLastError(0);
  EXPECT_EQ(errors.RuntimeError(), 0);
}

}  // namespace
