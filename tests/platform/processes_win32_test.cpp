// The Win32 process table on the running test program: its snapshot and an
// opened process name the program the same way, in UTF-8.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/processes.h"

namespace {

TEST(Win32ProcessTable, SnapshotAndOpenedProcessNameThisProgram) {
  auto& table = cvca::platform::GetProcessTable();
  const std::uint32_t self = table.CurrentProcessId();
  const auto entries = table.Snapshot();
  ASSERT_TRUE(entries.has_value());
  const auto found = std::find_if(entries->begin(), entries->end(), [&](const auto& e) { return e.id == self; });
  ASSERT_NE(found, entries->end());
  EXPECT_EQ(found->exeFile, "cvca_tests.exe");

  const auto opened = table.OpenForTermination(self);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->ExecutableFileName(), std::optional<std::string>("cvca_tests.exe"));
}

TEST(Win32ProcessTable, AnIdNoProcessHasCannotBeOpened) {
  // Process ids are multiples of four: 2 never names a process.
  EXPECT_EQ(cvca::platform::GetProcessTable().OpenForTermination(2), nullptr);
}

}  // namespace
