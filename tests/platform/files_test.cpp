// The shared file helpers over the real file system (of either platform)
// with a program that holds the target open the way Windows enforces it:
// the bounded wait and the rewrite in place, and what stops the rewrite.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/fake_files.h"
#include "fakes/fake_platform.h"
#include "fakes/forwarding_files.h"
#include "fakes/temp_dir.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using cvca::fakes::ReadFileBytes;
using cvca::fakes::ScratchFiles;
using cvca::fakes::WriteFileBytes;
using cvca::platform::WriteOptions;
using cvca::platform::WriteReplacing;
using cvca::platform::WriteStep;

// Each test starts with a 26-byte target text, longer than the 4-byte "new\n". An in-place rewrite
// that was not cut to length would therefore leave old bytes behind.
class HeldTarget : public testing::Test {
 protected:
  HeldTarget() { WriteFileBytes(Target(), "the previous, longer text\n"); }
  fs::path Target() const { return dir_.path() / "local.xml"; }

  cvca::fakes::TempDir dir_;
  cvca::fakes::FakeClock clock_;
  // Members are built in declaration order, so this override is created after clock_ and destroyed
  // before it. Every wait is recorded in sleptMs rather than slept.
  cvca::platform::ScopedOverride<cvca::platform::Clock> useClock_{clock_};
};

// The replace is refused on every one of kHeldTargetTries tries. There is one wait between each
// pair of tries and none after the last, hence (tries - 1) * kHeldTargetRetryMs. Then the target
// is rewritten once in place.
TEST_F(HeldTarget, IsWaitedForABoundedTimeThenRewrittenInPlace) {
  cvca::fakes::ProgramFileSystem files;
  files.Hold(Target());
  int prepared = 0;
  WriteOptions options;
  options.inPlaceWhenHeld = true;
  options.prepare = [&](cvca::platform::File&) { ++prepared; };
  EXPECT_EQ(WriteReplacing(files, Target().string(), "new\n", options), WriteStep::kDoneInPlace);
  EXPECT_EQ(ReadFileBytes(Target()), "new\n") << "written over and cut to its new length";
  EXPECT_EQ(files.refusedReplaces, cvca::platform::kHeldTargetTries);
  EXPECT_EQ(clock_.sleptMs, std::uint64_t{cvca::platform::kHeldTargetTries - 1} * cvca::platform::kHeldTargetRetryMs);
  EXPECT_EQ(files.rewrites, 1);
  EXPECT_EQ(prepared, 2) << "the new file's and the rewritten target's";
  EXPECT_EQ(ScratchFiles(dir_.path()), std::vector<std::string>{});
}

TEST_F(HeldTarget, ReleasedWithinTheWaitIsReplacedAsUsual) {
  cvca::fakes::ProgramFileSystem files;
  files.Hold(Target());
  // The first 3 replaces are refused and the fourth succeeds. That makes three waits of
  // kHeldTargetRetryMs each, and the result is a normal kDone with no rewrite.
  files.heldForTries = 3;
  WriteOptions options;
  options.inPlaceWhenHeld = true;
  EXPECT_EQ(WriteReplacing(files, Target().string(), "new\n", options), WriteStep::kDone);
  EXPECT_EQ(ReadFileBytes(Target()), "new\n");
  EXPECT_EQ(clock_.sleptMs, 3 * cvca::platform::kHeldTargetRetryMs);
  EXPECT_EQ(files.rewrites, 0);
}

TEST_F(HeldTarget, WithoutTheOldBytesKeptElsewhereIsNeitherWaitedForNorRewritten) {
  cvca::fakes::ProgramFileSystem files;
  files.Hold(Target());
  // No options are given, so inPlaceWhenHeld is off. The first refusal ends the write with
  // kReplace and kAccessDenied, with no wait and no rewrite.
  EXPECT_EQ(WriteReplacing(files, Target().string(), "new\n"), WriteStep::kReplace);
  EXPECT_EQ(cvca::platform::GetErrors().GetLastError(), cvca::platform::win_error::kAccessDenied);
  EXPECT_EQ(ReadFileBytes(Target()), "the previous, longer text\n");
  EXPECT_EQ(clock_.sleptMs, 0u);
  EXPECT_EQ(files.rewrites, 0);
  EXPECT_EQ(ScratchFiles(dir_.path()), std::vector<std::string>{});
}

// What stands at the name when it is opened for the rewrite decides: only
// a file of its own is written through.
TEST_F(HeldTarget, IsNotRewrittenWhenItTurnsOutToBeALinkOrAFileWithOtherNames) {
  // Each case changes only what Facts reports for the target after it is opened with kRewrite.
  // Passing therefore shows that the check uses the opened handle's facts and refuses all three
  // kinds.
  struct Case {
    const char* name;
    void (*arrange)(cvca::platform::FileFacts&);
  } cases[] = {
      {"link", [](cvca::platform::FileFacts& f) { f.kind = cvca::platform::FileKind::kLink; }},
      {"two names", [](cvca::platform::FileFacts& f) { f.links = 2; }},
      {"pipe", [](cvca::platform::FileFacts& f) { f.kind = cvca::platform::FileKind::kOther; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cvca::fakes::ForwardingFiles files;
    // Every replace fails with kSharingViolation, so each case reaches the in-place path; the fake
    // clock makes the waits cost nothing.
    files.replace = [](const std::string&, const std::string&) {
      return cvca::fakes::ForwardingFiles::Fail(cvca::platform::win_error::kSharingViolation);
    };
    bool opened = false;
    files.open = [&](const std::string& path, cvca::platform::OpenMode mode) {
      if (mode == cvca::platform::OpenMode::kRewrite) opened = true;
      return files.real.Open(path, mode);
    };
    files.facts = [&](const std::string& path, cvca::platform::FileFacts& facts) {
      // Only the target's facts are altered; the new file's facts stay real, so just the rewrite
      // decision is affected.
      if (path == Target().string()) c.arrange(facts);
    };
    WriteOptions options;
    options.inPlaceWhenHeld = true;
    EXPECT_EQ(WriteReplacing(files, Target().string(), "new\n", options), WriteStep::kReplace);
    EXPECT_TRUE(opened);
    EXPECT_EQ(cvca::platform::GetErrors().GetLastError(), cvca::platform::win_error::kSharingViolation)
        << "the reason the target was not replaced";
    EXPECT_EQ(ReadFileBytes(Target()), "the previous, longer text\n");
    EXPECT_EQ(ScratchFiles(dir_.path()), std::vector<std::string>{});
  }
}

TEST_F(HeldTarget, AnotherRefusalIsNotWaitedFor) {
  cvca::fakes::ForwardingFiles files;
  int tries = 0;
  // With inPlaceWhenHeld set, a kDiskFull refusal is still tried once and not waited on, unlike
  // the sharing refusals above.
  files.replace = [&](const std::string&, const std::string&) {
    ++tries;
    return cvca::fakes::ForwardingFiles::Fail(cvca::platform::win_error::kDiskFull);
  };
  WriteOptions options;
  options.inPlaceWhenHeld = true;
  EXPECT_EQ(WriteReplacing(files, Target().string(), "new\n", options), WriteStep::kReplace);
  EXPECT_EQ(tries, 1);
  EXPECT_EQ(clock_.sleptMs, 0u);
  EXPECT_EQ(ReadFileBytes(Target()), "the previous, longer text\n");
}

// Rules that exist but cannot be read leave the target as it was: a new
// file with other rules would lock its users out.
TEST_F(HeldTarget, RulesThatCannotBeCarriedOverAbandonTheWrite) {
  cvca::fakes::ForwardingFiles files;
  files.open = [&](const std::string& path, cvca::platform::OpenMode mode) -> std::unique_ptr<cvca::platform::File> {
    // Only an existing name fails to open for kInspect, so the target's rules cannot be read and
    // the write stops with kAccess. Once the target is removed, the same hook passes through to
    // the real open and the write completes.
    if (mode == cvca::platform::OpenMode::kInspect && fs::exists(path)) {
      cvca::fakes::ForwardingFiles::Fail(cvca::platform::win_error::kAccessDenied);
      return nullptr;
    }
    return files.real.Open(path, mode);
  };
  EXPECT_EQ(WriteReplacing(files, Target().string(), "new\n"), WriteStep::kAccess);
  EXPECT_EQ(ReadFileBytes(Target()), "the previous, longer text\n");
  EXPECT_EQ(ScratchFiles(dir_.path()), std::vector<std::string>{});
  // Nothing at the name: nothing to carry over, and the write goes on.
  fs::remove(Target());
  EXPECT_EQ(WriteReplacing(files, Target().string(), "new\n"), WriteStep::kDone);
}

}  // namespace
