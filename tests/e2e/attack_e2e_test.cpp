// A second user's attacks on the files the exports touch, end to end
// through the Linux engine stand-in run as root: pipes, devices and links
// planted where the configuration is read, and an install log planted in
// the folder the installer runs in. The second user is the account
// "cvca-other" acting through setpriv. Under Wine these cannot be shown
// (Wine opens a Unix pipe or link as the file behind it; Windows has
// neither at a file's name), so the cases run with the Linux runner only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "build_key.h"
#include "fakes/other_user.h"
#include "fakes/run_process.h"
#include "fakes/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cvca::fakes::ProcessResult;
using cvca::fakes::ReadFileBytes;
using cvca::fakes::WriteFileBytes;
using ::testing::HasSubstr;

constexpr char kGuid[] = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";
constexpr char kSecret[] = " <config>\n  <secret>root only</secret>\n </config>\n";

struct stat LinkStatus(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

// Whether a regular file below the folder holds these bytes (pipes and
// links are not opened).
bool AnyFileHolds(const fs::path& folder, const std::string& bytes) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!fs::is_regular_file(fs::symlink_status(entry.path()))) continue;
    if (ReadFileBytes(entry.path()).find(bytes) != std::string::npos) return true;
  }
  return false;
}

class AttackEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    const char* runner = std::getenv("CVCA_RUNNER");
    if (runner == nullptr || *runner == 0) GTEST_SKIP() << "CVCA_RUNNER is not set";
    if (std::string(runner).find("wine") != std::string::npos) {
      GTEST_SKIP() << "Wine opens a Unix pipe or link as the file behind it: the Linux runner shows these";
    }
    runner_ = cvca::fakes::SplitCommand(runner);
    other_ = cvca::fakes::FindOtherUser();
    if (!other_) GTEST_SKIP() << cvca::fakes::OtherUserMissing();
    if (!cvca::fakes::kBuildTrustsDemoKey) GTEST_SKIP() << cvca::fakes::kOtherKeySkipReason;
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    // The demo tree, its configuration folder writable by every user.
    fs::copy(fs::path(CVCA_DEMO_DIR) / "tree" / "Corvane", Shared(), fs::copy_options::recursive);
    ASSERT_EQ(::chmod(Shared().c_str(), 0777), 0);
  }

  fs::path Shared() const { return dir_.path() / "Corvane"; }

  // One run of the runner as root in `cwd`, its address space limited so
  // that reading a device cannot take the machine's memory, and stopped
  // after 30 seconds: a run that waits on a pipe fails instead of hanging.
  ProcessResult Run(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<std::string> argv = {"/usr/bin/prlimit", "--as=2147483648", "--"};
#if defined(__SANITIZE_ADDRESS__)  // the runner of this build needs the address space for its shadow memory
    argv.clear();
#endif
    argv.insert(argv.end(), runner_.begin(), runner_.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return cvca::fakes::RunProcess(argv, cwd, 30);
  }

  int AsOther(const std::string& script, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return cvca::fakes::RunProcess(other_->Command(argv), dir_.path(), 30).exitCode;
  }

  fs::path Victim(const std::string& bytes) {
    const fs::path path = dir_.path() / "shadow.xml";
    WriteFileBytes(path, bytes);
    EXPECT_EQ(::chmod(path.c_str(), 0600), 0);
    return path;
  }

  std::vector<std::string> runner_;
  std::optional<cvca::fakes::OtherUser> other_;
  cvca::fakes::TempDir dir_;
};

TEST_F(AttackEndToEnd, ExportsNeitherWaitOnAPipeNorReadADeviceAtAConfigurationFile) {
  struct Case {
    const char* name;
    const char* file;  // in the configuration folder
    const char* plant;  // run as the second user with the file's path
    std::vector<std::string> call;
    const char* refusal;
  } cases[] = {
      {"pipe at local.xml", "local.xml", "mkfifo -m 666 \"$1\"", {"caSetConfigW", "Corvane/Shield", "--null", "0", kGuid},
       "it is a pipe, socket or device, not a file"},
      {"pipe at policy.xml", "policy.xml", "mkfifo -m 666 \"$1\"", {"caPublishUninstallStartEvent", "Corvane/Shield"},
       "it is a pipe, socket or device, not a file"},
      {"local.xml a link to a device", "local.xml", "ln -s /dev/zero \"$1\"",
       {"caSetConfigW", "Corvane/Shield", "--null", "0", kGuid}, "it is a link"},
      {"policy.xml a link to a device", "policy.xml", "ln -s /dev/zero \"$1\"",
       {"caPublishUninstallStartEvent", "Corvane/Shield"}, "it is a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = Shared() / c.file;
    const std::string kept = ReadFileBytes(file);
    fs::remove(file);
    ASSERT_EQ(AsOther(c.plant, {file.string()}), 0);
    const ProcessResult r = Run(c.call, dir_.path());
    EXPECT_EQ(r.exitCode, 0) << "-1: still waiting or reading after 30 seconds\n" << r.err;
    EXPECT_THAT(r.out, HasSubstr("result: 0"));
    EXPECT_THAT(r.out, HasSubstr("ERROR: CXml::Load: refused "));
    EXPECT_THAT(r.out, HasSubstr(std::string(c.file) + ": " + c.refusal));
    fs::remove(file);
    WriteFileBytes(file, kept);
  }
}

TEST_F(AttackEndToEnd, RootsFilesNeverReachTheConfigurationThroughALink) {
  const fs::path victim = Victim(kSecret);
  const fs::path local = Shared() / "local.xml";
  struct Case {
    const char* name;
    std::vector<std::string> call;
    const char* result;
    const char* refusal;
  } cases[] = {
      {"caSetConfigW", {"caSetConfigW", "Corvane/Shield", "--null", "0", kGuid}, "0",
       "local.xml: it is a link"},
      {"caConvertConfig", {"caConvertConfig", "Corvane"}, "1",
       "ERROR: caConvertConfig: refused Corvane/local.xml: it is a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(local);
    fs::remove(Shared() / "local.old");
    ASSERT_EQ(AsOther("ln -s \"$1\" \"$2\"", {victim.string(), local.string()}), 0);
    const ProcessResult r = Run(c.call, dir_.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(std::string("result: ") + c.result));
    EXPECT_THAT(r.out, HasSubstr(c.refusal));
    EXPECT_FALSE(AnyFileHolds(Shared(), "root only")) << "root's file copied into the configuration";
    EXPECT_TRUE(S_ISLNK(LinkStatus(local).st_mode)) << "nothing was stored in its place";
    EXPECT_EQ(ReadFileBytes(victim), kSecret);
    EXPECT_EQ(LinkStatus(victim).st_mode & 07777, 0600u);
  }
}

TEST_F(AttackEndToEnd, TheInstallTokenNeverReachesALogTheSecondUserMadeBeforehand) {
  // The second user's own folder, where the installer runs.
  const fs::path downloads = dir_.path() / "Downloads";
  fs::create_directory(downloads);
  ASSERT_EQ(::chown(downloads.c_str(), other_->uid, other_->gid), 0);
  const fs::path log = downloads / "corvex_install.log";
  ASSERT_EQ(AsOther("printf 'mine\\n' > \"$1\" && chmod 666 \"$1\"", {log.string()}), 0);
  const ProcessResult r = Run({"caLogMessageW", "itk=install-token"}, downloads);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(log), "mine\n");
  std::vector<fs::path> written;
  for (const auto& entry : fs::directory_iterator(downloads)) {
    if (entry.path() != log) written.push_back(entry.path());
  }
  ASSERT_EQ(written.size(), 1u);
  EXPECT_THAT(written[0].filename().string(), ::testing::MatchesRegex("corvex_install\\.[a-z0-9]{8}\\.log"));
  EXPECT_THAT(ReadFileBytes(written[0]), HasSubstr("itk=install-token"));
  EXPECT_THAT(ReadFileBytes(written[0]),
              HasSubstr("InstallLog::Open: corvex_install.log is not written to: it belongs to another user; this run "
                        "logs to " + written[0].filename().string()));
  const struct stat st = LinkStatus(written[0]);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(AsOther("cat \"$1\" > /dev/null 2>&1", {written[0].string()}), 0) << "the second user reads the token";
}

}  // namespace
