// Attacks on the files the library handles with root's rights, each made by
// a real second user (the account "cvca-other", through setpriv): scratch
// files and saved files swapped for links while root saves again and again,
// links, pipes, devices and oversized files planted where a configuration
// file is read, and install logs planted before root writes one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/utf.h"
#include "config/config.h"
#include "config/config_fixture.h"
#include "fakes/child_process.h"
#include "fakes/fake_config_security.h"
#include "fakes/fake_platform.h"
#include "fakes/other_user.h"
#include "fakes/run_process.h"
#include "fakes/temp_dir.h"
#include "frame/file_limits.h"
#include "frame/install_log.h"
#include "legacy/convert_config.h"
#include "legacy/first_element.h"
#include "legacy/old_xml.h"
#include "platform/files.h"
#include "platform/machine_lock.h"
#include "xml/xml.h"

namespace {

namespace fs = std::filesystem;
using cvca::fakes::ChildProcess;
using cvca::fakes::ReadFileBytes;
using cvca::fakes::WriteFileBytes;
using ::testing::HasSubstr;

constexpr char kSecret[] = " <config>\n  <secret>root only</secret>\n </config>\n";

std::u16string Wide(const fs::path& path) { return cvca::Utf8ToUtf16(path.string()); }

struct stat LinkStatus(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}
mode_t ModeOf(const fs::path& path) { return LinkStatus(path).st_mode & 07777; }

// Files in a folder whose names begin with `prefix`.
int CountNamed(const fs::path& folder, const std::string& prefix) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

// Whether a regular file of the folder other than `except` holds these
// bytes; pipes and links are not opened.
bool AnyFileHolds(const fs::path& folder, const std::string& bytes, const fs::path& except = {}) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path() == except || !fs::is_regular_file(fs::symlink_status(entry.path()))) continue;
    if (ReadFileBytes(entry.path()).find(bytes) != std::string::npos) return true;
  }
  return false;
}

// The second user swaps every scratch file root makes for local.xml for a
// link to the victim, and keeps local.xml its own set-user-ID file that
// everyone may write. It never stops on its own.
constexpr char kSwapScratchFiles[] = R"(
import os, sys
folder, victim = sys.argv[1], sys.argv[2]
os.chdir(folder)
me = os.getuid()
n = 0
while True:
    try:
        if os.lstat('local.xml').st_uid != me:
            raise FileNotFoundError
    except FileNotFoundError:
        try:
            with open('mine', 'w') as f:
                f.write(' <config>\n  <mine>1</mine>\n </config>\n')
            os.chmod('mine', 0o4777)
            os.rename('mine', 'local.xml')
        except OSError:
            pass
    for name in os.listdir('.'):
        if name.startswith('local.xml.') and name.endswith('.tmp'):
            try:
                os.rename(name, 'taken%d' % n)
                n += 1
                os.symlink(victim, name)
            except OSError:
                pass
)";

// The second user puts a link to the victim in place of every local.xml
// root writes, as soon as it is there.
constexpr char kSwapSavedFile[] = R"(
import os, stat, sys
folder, victim = sys.argv[1], sys.argv[2]
os.chdir(folder)
n = 0
while True:
    try:
        if stat.S_ISREG(os.lstat('local.xml').st_mode):
            os.rename('local.xml', 'taken%d' % n)
            n += 1
            os.symlink(victim, 'local.xml')
    except OSError:
        pass
)";

// Rounds of saving before an attack counts as not reached; enough swaps to
// show the attack reached the files.
constexpr int kMaxRounds = 3000;
constexpr int kWantedSwaps = 20;

// A scratch tree the second user can reach: the scratch directory (0755)
// holds root's files and the configuration folder "Corvane", which every
// user may write, without the sticky bit (as measured in the field); the
// install directory "Corvane/Shield" below it.
class FileAttack : public testing::Test {
 protected:
  void SetUp() override {
    other_ = cvca::fakes::FindOtherUser();
    if (!other_) GTEST_SKIP() << cvca::fakes::OtherUserMissing();
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    fs::create_directories(Install());
    ASSERT_EQ(::chmod(Shared().c_str(), 0777), 0);
  }

  fs::path Shared() const { return dir_.path() / "Corvane"; }
  fs::path Install() const { return Shared() / "Shield"; }
  fs::path Local() const { return Shared() / "local.xml"; }

  // A file of root's beside the shared folder.
  fs::path Victim(const std::string& name, const std::string& bytes, mode_t mode) {
    const fs::path path = dir_.path() / name;
    WriteFileBytes(path, bytes);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  // A shell command run as the second user to its end; its exit code.
  int AsOther(const std::string& script, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = cvca::fakes::RunProcess(other_->Command(argv), dir_.path(), 30);
    EXPECT_EQ(result.err, "");
    return result.exitCode;
  }

  // A Python loop run as the second user until the returned owner goes.
  ChildProcess Attack(const char* script, const fs::path& victim) {
    return ChildProcess::Exec(other_->Command({"/usr/bin/python3", "-c", script, Shared().string(), victim.string()}));
  }

  std::optional<cvca::fakes::OtherUser> other_;
  cvca::fakes::TempDir dir_;
};

// --- the save's access rules -----------------------------------------------

TEST_F(FileAttack, ASavedFileTakesTheOldModeThroughItsOwnHandleNeverThroughTheScratchName) {
  const std::string program = "#!/bin/sh\necho root\n";
  const fs::path victim = Victim("program", program, 0755);
  ASSERT_EQ(AsOther("printf ' <config>\\n </config>\\n' > \"$1\" && chmod 4777 \"$1\"", {Local().string()}), 0);
  ChildProcess attacker = Attack(kSwapScratchFiles, victim);
  int round = 0;
  int swaps = 0;
  for (; round < kMaxRounds && swaps < kWantedSwaps; ++round) {
    CXml xml;
    ASSERT_EQ(xml.Parse(("<config><n>" + std::to_string(round) + "</n></config>").c_str()), 1);
    (void)xml.SaveFile(Wide(Local()).c_str(), 1);  // fails when the second user took its scratch file
    ASSERT_EQ(ModeOf(victim), 0755u) << "round " << round;
    ASSERT_EQ(LinkStatus(victim).st_uid, 0u);
    ASSERT_EQ(ReadFileBytes(victim), program) << "round " << round;
    swaps = CountNamed(Shared(), "taken");
  }
  attacker.Kill();
  attacker.Wait();
  EXPECT_GE(swaps, 1) << "the second user never took a scratch file in " << round << " rounds";
  // Whatever root wrote keeps the old file's permissions but never its
  // set-user-ID bit.
  for (const auto& entry : fs::directory_iterator(Shared())) {
    const struct stat st = LinkStatus(entry.path());
    if (S_ISREG(st.st_mode) && st.st_uid == 0) {
      EXPECT_EQ(st.st_mode & 07000, 0u) << entry.path() << " " << std::oct << st.st_mode;
    }
  }
}

TEST_F(FileAttack, TheEntryForAuthenticatedUsersGoesOnTheNewFileNotOnALinkSwappedInAfterTheRename) {
  WriteFileBytes(Install() / "global.xml", cvca::fakes::SignedText({{"config/g", "1"}}));
  WriteFileBytes(Shared() / "policy.xml", cvca::fakes::SignedText({}));
  cvca::fakes::FakeGlobalLock lock;
  cvca::platform::ScopedOverride<cvca::platform::GlobalLock> useLock(lock);
  // The configuration store's save and the older format's rewrite, both
  // of which open local.xml to Authenticated Users.
  struct Saver {
    const char* name;
    std::function<void(int round)> save;
  };
  std::unique_ptr<Config> config;
  const Saver savers[] = {
      {"Config::Save",
       [&](int round) {
         (void)config->SetDword("config/n", static_cast<std::uint32_t>(round), 0);
         (void)config->Save(1);
       }},
      {"OldXML::SaveFile",
       [&](int round) {
         OldXML legacy(Local().string());
         ASSERT_EQ(legacy.LoadText("<agent><n>" + std::to_string(round) + "</n></agent>"), 1);
         (void)legacy.SaveFile();
       }},
  };
  for (const Saver& saver : savers) {
    SCOPED_TRACE(saver.name);
    for (const auto& entry : fs::directory_iterator(Shared())) {
      if (entry.path().filename().string().rfind("taken", 0) == 0 || fs::is_symlink(entry.path())) {
        fs::remove(entry.path());
      }
    }
    WriteFileBytes(Local(), cvca::fakes::DocumentText({{"config/x", "1"}}));
    {
      cvca::fakes::ScopedCurrentDirectory inInstall(Install());
      config = std::make_unique<Config>();
      ASSERT_EQ(config->LoadDefault(), 1);
    }
    const fs::path victim = Victim("shadow", kSecret, 0600);
    ChildProcess attacker = Attack(kSwapSavedFile, victim);
    int round = 0;
    int swaps = 0;
    for (; round < kMaxRounds && swaps < kWantedSwaps; ++round) {
      saver.save(round);
      ASSERT_EQ(ModeOf(victim), 0600u) << "round " << round;
      ASSERT_EQ(ReadFileBytes(victim), kSecret) << "round " << round;
      swaps = CountNamed(Shared(), "taken");
    }
    attacker.Kill();
    attacker.Wait();
    config.reset();
    EXPECT_GE(swaps, 1) << "the second user never swapped local.xml in " << round << " rounds";
  }
}

// --- configuration files read as what they claim to be ---------------------

// Runs a reader in a child process (whose address space is limited, so
// that reading a device cannot take the machine's memory) and waits at most
// a few seconds for it: a reader that waits on a pipe fails the case
// instead of hanging the test. The child's exit code: 0 when every check
// held, otherwise the number of the first failed check.
int InChild(const std::function<int()>& body) {
  ChildProcess child = ChildProcess::Fork([&] {
#if !defined(__SANITIZE_ADDRESS__)  // its shadow memory needs the address space
    const rlimit limit{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
    return body();
  });
  for (int waited = 0; waited < 200; ++waited) {
    if (const auto status = child.TryWait()) {
      return WIFEXITED(*status) ? WEXITSTATUS(*status) : 100;
    }
    ::usleep(50 * 1000);
  }
  child.Kill();
  child.Wait();
  return 101;  // still reading after ten seconds
}

TEST_F(FileAttack, ConfigurationReadersRefuseLinksPipesDevicesSharedAndHugeFiles) {
  const fs::path victim = Victim("shadow.xml", kSecret, 0600);
  // What stands at local.xml, planted by the second user; a second name of
  // root's file is made by root, since this kernel stops other users from
  // making one (protected_hardlinks), and other kernels may not.
  struct Plant {
    const char* name;
    std::function<void()> place;
    const char* reason;
  };
  const Plant plants[] = {
      {"link to root's file", [&] { ASSERT_EQ(AsOther("ln -s \"$1\" \"$2\"", {victim, Local()}), 0); }, "it is a link"},
      {"link to a device", [&] { ASSERT_EQ(AsOther("ln -s /dev/zero \"$1\"", {Local()}), 0); }, "it is a link"},
      {"pipe", [&] { ASSERT_EQ(AsOther("mkfifo -m 666 \"$1\"", {Local()}), 0); }, "it is a pipe, socket or device"},
      {"second name of root's file", [&] { fs::create_hard_link(victim, Local()); }, "it has 2 names"},
      {"larger than any configuration",
       [&] {
         ASSERT_EQ(AsOther("printf '<config>' > \"$1\" && truncate -s 17M \"$1\"", {Local()}), 0);
       },
       "its 17825792 bytes are more than the 16777216 a configuration file may have"},
  };
  // Every reader of configuration files, each in its own child process;
  // true when it refused. The first-element test and the copy say nothing
  // of their own.
  struct Reader {
    const char* name;
    std::function<bool()> read;
    bool saysWhy;
  };
  const Reader readers[] = {
      {"CXml::Load",
       [&] {
         CXml xml;
         return xml.Load(Wide(Local()).c_str(), 0) == 0;
       },
       true},
      {"OldXML::Load",
       [&] {
         OldXML legacy(Local().string());
         return legacy.Load() == 0;
       },
       true},
      {"caConvertConfig", [&] { return cvca::legacy::ConvertConfig(Wide(Shared()).c_str()) == 1; }, true},
      {"first element",
       [&] { return cvca::legacy::FirstElementOfFile(Local().string()) == cvca::legacy::FirstElement::kUnreadable; },
       false},
      {"copy to local.v2",
       [&] {
         return cvca::platform::CopyReplacing(cvca::platform::GetFileSystem(), Local().string(),
                                              (Shared() / "local.v2").string(),
                                              cvca::kConfigFileLimit) == cvca::platform::WriteStep::kRead;
       },
       false},
  };
  const fs::path logs = dir_.path() / "logs";
  fs::create_directory(logs);
  for (const Plant& plant : plants) {
    for (const Reader& reader : readers) {
      SCOPED_TRACE(std::string(plant.name) + ", " + reader.name);
      fs::remove(Local());
      fs::remove(Shared() / "local.old");
      fs::remove(Shared() / "local.v2");
      plant.place();
      const struct stat planted = LinkStatus(Local());
      const int failed = InChild([&] {
        cvca::fakes::FakeConsole console;
        cvca::platform::ScopedOverride<cvca::platform::Console> useConsole(console);
        cvca::fakes::ScopedCurrentDirectory inLogs(logs);
        InstallLog::ResetForTesting();
        InstallLog::Open();
        if (!reader.read()) return 1;
        if (ModeOf(victim) != 0600 || ReadFileBytes(victim) != kSecret) return 2;
        const struct stat now = LinkStatus(Local());
        if (now.st_ino != planted.st_ino || now.st_mode != planted.st_mode) return 3;
        if (AnyFileHolds(Shared(), "root only", Local())) return 4;
        if (reader.saysWhy && console.written.find(std::string(": ") + plant.reason) == std::string::npos) {
          std::fprintf(stderr, "%s", console.written.c_str());
          return 5;
        }
        return 0;
      });
      EXPECT_EQ(failed, 0) << "1 not refused, 2 root's file changed, 3 local.xml replaced, 4 root's bytes copied, "
                              "5 no line that says why, 100 crashed, 101 still reading after ten seconds";
    }
  }
}

// --- the install log ---------------------------------------------------------

TEST_F(FileAttack, TheLogIsNeverAppendedToAFileOthersOwnReadOrWrite) {
  cvca::fakes::FakeClock clock;
  cvca::platform::ScopedOverride<cvca::platform::Clock> useClock(clock);
  cvca::fakes::FakeConsole console;
  cvca::platform::ScopedOverride<cvca::platform::Console> useConsole(console);
  const fs::path log = Shared() / InstallLog::kFileName;
  const fs::path shadow = Victim("shadow", kSecret, 0600);
  struct Case {
    const char* name;
    std::function<void()> place;  // nothing: no log yet
    const char* reason;           // null: the log itself is used
  } cases[] = {
      {"none yet", nullptr, nullptr},
      {"the second user's, made beforehand",
       [&] { ASSERT_EQ(AsOther("printf 'mine\\n' > \"$1\" && chmod 644 \"$1\"", {log}), 0); },
       "it belongs to another user"},
      {"the second user's, private", [&] { ASSERT_EQ(AsOther("printf 'mine\\n' > \"$1\" && chmod 600 \"$1\"", {log}), 0); },
       "it belongs to another user"},
      {"root's, readable by all (an older version's)",
       [&] {
         WriteFileBytes(log, "older\r\n");
         ::chmod(log.c_str(), 0644);
       },
       "other users may read it"},
      {"root's, writable by all",
       [&] {
         WriteFileBytes(log, "older\r\n");
         ::chmod(log.c_str(), 0622);
       },
       "other users may write it"},
      {"root's, private", [&] {
         WriteFileBytes(log, "older\r\n");
         ::chmod(log.c_str(), 0600);
       },
       nullptr},
      {"a second name of root's private file", [&] { fs::create_hard_link(shadow, log); }, "it has 2 names"},
  };
  cvca::fakes::ScopedCurrentDirectory inShared(Shared());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(Shared())) {
      if (entry.path().filename().string().rfind("corvex_install", 0) == 0) fs::remove(entry.path());
    }
    if (c.place) c.place();
    const std::string before = fs::exists(log) ? ReadFileBytes(log) : std::string();
    InstallLog::ResetForTesting();
    InstallLog::Open();
    InstallLog::Trace(TRACE_INSTALL, "caPublishInstallStartEvent: {\"itk\":\"install-token\"}");
    fs::path written = log;
    if (c.reason != nullptr) {
      EXPECT_EQ(ReadFileBytes(log), before) << "never appended to";
      std::vector<fs::path> beside;
      for (const auto& entry : fs::directory_iterator(Shared())) {
        if (entry.path() != log && entry.path().filename().string().rfind("corvex_install.", 0) == 0) {
          beside.push_back(entry.path());
        }
      }
      ASSERT_EQ(beside.size(), 1u) << "a new log beside it";
      written = beside[0];
      EXPECT_THAT(ReadFileBytes(written), HasSubstr(std::string("ERROR: InstallLog::Open: corvex_install.log is not "
                                                                "written to: ") +
                                                    c.reason + "; this run logs to " + written.filename().string()));
    }
    EXPECT_THAT(ReadFileBytes(written), HasSubstr("install-token"));
    EXPECT_EQ(ReadFileBytes(shadow), kSecret);
    EXPECT_EQ(LinkStatus(written).st_uid, 0u);
    if (c.place == nullptr || c.reason != nullptr) {
      EXPECT_EQ(ModeOf(written), 0600u) << "a log root makes is for root only";
    }
    EXPECT_NE(AsOther("cat \"$1\" > /dev/null 2>&1", {written}), 0) << "the second user cannot read the token";
  }
  InstallLog::ResetForTesting();
}

}  // namespace
