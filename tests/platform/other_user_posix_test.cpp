// The attack tests' second user really is another user: a process started
// through it has that user's ids only, and cannot do what root can.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fakes/other_user.h"
#include "fakes/run_process.h"
#include "fakes/temp_dir.h"

namespace {

using cvca::fakes::FindOtherUser;
using cvca::fakes::OtherUserMissing;
using cvca::fakes::RunProcess;
using cvca::fakes::TempDir;

// The id output checks that the other user's process has its own uid and gid. Because "id -G"
// prints only the gid, it holds no supplementary groups, and its uid must not be 0.
TEST(OtherUser, RunsWithItsOwnIdsAndNoOtherGroups) {
  const auto other = FindOtherUser();
  if (!other) GTEST_SKIP() << OtherUserMissing();
  TempDir dir;
  const auto uid = RunProcess(other->Command({"/usr/bin/id", "-u"}), dir.path());
  const auto gid = RunProcess(other->Command({"/usr/bin/id", "-g"}), dir.path());
  const auto groups = RunProcess(other->Command({"/usr/bin/id", "-G"}), dir.path());
  ASSERT_EQ(uid.exitCode, 0) << uid.err;
  EXPECT_EQ(uid.out, std::to_string(other->uid) + "\n");
  EXPECT_EQ(gid.out, std::to_string(other->gid) + "\n");
  EXPECT_EQ(groups.out, std::to_string(other->gid) + "\n");
  EXPECT_NE(other->uid, 0u);
}

TEST(OtherUser, CannotWriteARootOnlyFile) {
  const auto other = FindOtherUser();
  if (!other) GTEST_SKIP() << OtherUserMissing();
  TempDir dir;
  // The directory is set to 0755 and the file to 0644, both owned by the user running the test.
  // The other user can read but not write them, so its shell redirection must fail with a nonzero
  // exit and "kept" must stay in the file.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const auto victim = dir.path() / "root-only";
  cvca::fakes::WriteFileBytes(victim, "kept");
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  const auto write = RunProcess(other->Command({"/bin/sh", "-c", "echo changed > \"$1\"", "sh", victim.string()}),
                                dir.path());
  EXPECT_NE(write.exitCode, 0);
  EXPECT_EQ(cvca::fakes::ReadFileBytes(victim), "kept");
}

}  // namespace
