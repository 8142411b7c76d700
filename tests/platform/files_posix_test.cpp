// The POSIX file backend under the shared helpers: the permissions a file
// written beside its target takes, set through its descriptor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fakes/temp_dir.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using cvca::fakes::ReadFileBytes;
using cvca::fakes::ScratchFiles;
using cvca::fakes::WriteFileBytes;
using cvca::platform::WriteStep;

// Uses lstat, so a symlink at the path is reported as a link rather than as the file it points to.
// When lstat fails, the mode is zeroed, so S_ISREG is false and every permission comparison fails
// instead of reading an unset mode.
struct stat LinkStatus(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

// Each case puts something at the target's name, writes "new" over it and expects a mode. An
// ordinary file keeps its permission bits, but special bits are stripped: 04755 becomes 0755 and
// 03770 becomes 0770. With nothing, a link or a pipe at the name, the result is 0600. The last
// case takes its mode from local.old instead.
TEST(PosixFiles, AWrittenFileTakesThePermissionsOfTheFileItReplacesButNoSpecialBits) {
  cvca::fakes::TempDir dir;
  const fs::path target = dir.path() / "local.xml";
  const fs::path elsewhere = dir.path() / "elsewhere";
  const fs::path source = dir.path() / "local.old";
  // local.old gets 0664, which differs from the 0600 default, so the accessFrom case can only pass
  // if the rules really came from this file.
  WriteFileBytes(source, "old");
  ::chmod(source.c_str(), 0664);
  struct Case {
    const char* name;
    std::function<void()> place;  // what is at the target's name before
    const char* accessFrom;       // another file whose rules it takes
    mode_t mode;
  } cases[] = {
      {"plain", [&] { WriteFileBytes(target, "x"), ::chmod(target.c_str(), 0640); }, nullptr, 0640},
      {"everyone's", [&] { WriteFileBytes(target, "x"), ::chmod(target.c_str(), 0777); }, nullptr, 0777},
      {"set-user-ID", [&] { WriteFileBytes(target, "x"), ::chmod(target.c_str(), 04755); }, nullptr, 0755},
      {"set-group-ID and sticky", [&] { WriteFileBytes(target, "x"), ::chmod(target.c_str(), 03770); }, nullptr, 0770},
      {"nothing", [] {}, nullptr, 0600},
      {"link", [&] {
         // The link's destination is 0666, so a write that followed the link, or copied that mode,
         // would show 0666 instead of the expected 0600.
         WriteFileBytes(elsewhere, "y"), ::chmod(elsewhere.c_str(), 0666);
         fs::create_symlink(elsewhere, target);
       }, nullptr, 0600},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0); }, nullptr, 0600},
      {"another file's rules", [] {}, "local.old", 0664},
  };
  // Each case removes both names first, so a file, link or pipe left by the previous case cannot
  // affect this one. Removing a name that is not there simply returns false.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target);
    fs::remove(elsewhere);
    c.place();
    cvca::platform::WriteOptions options;
    if (c.accessFrom != nullptr) options.accessFrom = (dir.path() / c.accessFrom).string();
    ASSERT_EQ(cvca::platform::WriteReplacing(cvca::platform::GetFileSystem(), target.string(), "new", options),
              WriteStep::kDone);
    // If the write had gone through the symlink, the name would still be a link here and S_ISREG
    // would fail.
    const struct stat st = LinkStatus(target);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Masking with 07777 drops the file-type bits but keeps the set-ID and sticky bits in the
    // comparison. On failure, the actual mode is printed in octal.
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
    EXPECT_EQ(ReadFileBytes(target), "new");
    // Only the link case creates elsewhere, because it was removed at the top of the loop, so
    // these checks run just for that case.
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(LinkStatus(elsewhere).st_mode & 07777, 0666u) << "what a link points to is not touched";
      EXPECT_EQ(ReadFileBytes(elsewhere), "y");
    }
    EXPECT_EQ(ScratchFiles(dir.path()), std::vector<std::string>{});
  }
}

// Reading or writing through a link is refused with kStoppedOnSymlink, while kInspect opens the
// link itself and reports kLink. The pipe has no writer, so the read-only opens on it must not
// block, or the test would hang.
TEST(PosixFiles, CheckedOpensReportWhatTheNameIsWithoutFollowingOrWaiting) {
  cvca::fakes::TempDir dir;
  const fs::path file = dir.path() / "file";
  WriteFileBytes(file, "12345");
  ::chmod(file.c_str(), 0640);
  fs::create_symlink(file, dir.path() / "link");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  // The hard link raises the file's link count to 2, which the kRegular cases check; the kInspect
  // case on "second" also sees that count.
  fs::create_hard_link(file, dir.path() / "second");
  auto& files = cvca::platform::GetFileSystem();
  using cvca::platform::FileKind;
  using cvca::platform::OpenMode;
  struct Case {
    const char* name;
    OpenMode mode;
    bool opens;
    FileKind kind;
  } cases[] = {
      {"file", OpenMode::kReadNoFollow, true, FileKind::kRegular},
      {"link", OpenMode::kReadNoFollow, false, FileKind::kLink},
      {"link", OpenMode::kRewrite, false, FileKind::kLink},
      {"link", OpenMode::kAppend, false, FileKind::kLink},
      {"link", OpenMode::kInspect, true, FileKind::kLink},
      {"pipe", OpenMode::kReadNoFollow, true, FileKind::kOther},
      {"pipe", OpenMode::kRewrite, true, FileKind::kOther},
      {"pipe", OpenMode::kInspect, true, FileKind::kOther},
      {"second", OpenMode::kInspect, true, FileKind::kRegular},
  };
  for (const Case& c : cases) {
    // Names repeat across cases, so the numeric mode is added to the trace to tell the cases
    // apart.
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(c.mode)));
    auto opened = files.Open((dir.path() / c.name).string(), c.mode);
    ASSERT_EQ(opened != nullptr, c.opens);
    // Every failing case in the table is a link, so the only error expected is kStoppedOnSymlink.
    if (!opened) {
      EXPECT_EQ(cvca::platform::GetErrors().GetLastError(), cvca::platform::win_error::kStoppedOnSymlink);
      continue;
    }
    cvca::platform::FileFacts facts;
    ASSERT_TRUE(opened->Facts(facts));
    EXPECT_EQ(facts.kind, c.kind);
    if (c.kind == FileKind::kRegular) {
      // The size is 5 because the file holds "12345".
      EXPECT_EQ(facts.size, 5u);
      EXPECT_EQ(facts.links, 2u);
      EXPECT_FALSE(facts.ownerIsOther);
      EXPECT_TRUE(facts.othersMayRead);
      EXPECT_FALSE(facts.othersMayWrite);
    }
  }
  // A name that only names the file reads and changes nothing.
  auto named = files.Open(file.string(), OpenMode::kInspect);
  char byte = 0;
  std::size_t got = 0;
  EXPECT_FALSE(named->Read(&byte, 1, got));
  EXPECT_FALSE(named->SetAccess(cvca::platform::AccessRules{0777, {}}));
  // The lstat check confirms that the refused SetAccess left the 0640 set earlier unchanged.
  EXPECT_EQ(LinkStatus(file).st_mode & 07777, 0640u);
}

TEST(PosixFiles, ALogCreatedFreshIsForItsOwnerOnly) {
  cvca::fakes::TempDir dir;
  auto& files = cvca::platform::GetFileSystem();
  const ::mode_t previous = ::umask(0);  // even with nothing masked
  auto log = files.Open((dir.path() / "log").string(), cvca::platform::OpenMode::kAppend);
  std::string name;
  // CreateUnique is given a prefix and a suffix and fills name with the path it created. It is
  // called under the same zero umask, so its file too must come out 0600 from the code's own
  // creation mode.
  auto beside = cvca::platform::CreateUnique(files, (dir.path() / "log.").string(), ".log", name);
  ::umask(previous);
  // The umask is restored before this ASSERT, because a failed ASSERT returns from the test and
  // would otherwise leave the mask at 0 for later tests.
  ASSERT_TRUE(log && beside);
  EXPECT_EQ(LinkStatus(dir.path() / "log").st_mode & 07777, 0600u);
  EXPECT_EQ(LinkStatus(name).st_mode & 07777, 0600u);
}

}  // namespace
