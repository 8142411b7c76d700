// On POSIX the C runtime's number of a failed call is its errno, which the
// Windows last error only stands for: a folder that is a file is ENOTDIR,
// where the Windows number (path not found) would say ENOENT.
#include <gtest/gtest.h>

#include <cerrno>

#include "fakes/temp_dir.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

TEST(PosixRuntimeError, IsTheErrnoOfTheFailedCall) {
  cvca::fakes::TempDir dir;
  cvca::fakes::WriteFileBytes(dir.path() / "plain", "x");
  auto& errors = cvca::platform::GetErrors();
  const auto file = cvca::platform::GetFileSystem().Open((dir.path() / "plain" / "x.xml").string(),
                                                         cvca::platform::OpenMode::kCreateNew);
  ASSERT_EQ(file, nullptr);
  EXPECT_EQ(errors.GetLastError(), cvca::platform::win_error::kPathNotFound);
  EXPECT_EQ(errors.RuntimeError(), ENOTDIR);
  // The errno goes with the last error it set, not with a later one.
  errors.SetLastError(cvca::platform::win_error::kPathNotFound);
  EXPECT_EQ(errors.RuntimeError(), ENOENT);
  errors.SetLastError(0);
}

}  // namespace
