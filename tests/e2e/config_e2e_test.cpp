// The configuration actions end to end through the engine stand-in, on
// copies of the demo trees in a scratch directory (CVCA_RUNNER names the
// runner: the Linux one, or the Windows one under Wine). Install
// directories hold blanks and characters beyond ASCII.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "build_key.h"
#include "fakes/child_process.h"
#include "fakes/log_messages.h"
#include "fakes/run_process.h"
#include "fakes/temp_dir.h"
#include "xml/xml.h"

namespace {

namespace fs = std::filesystem;
using cvca::fakes::ProcessResult;
using cvca::fakes::ReadFileBytes;
using cvca::fakes::WriteFileBytes;

constexpr char kGuid[] = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";
constexpr char kGuidUpper[] = "6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B";
// "Program Files (x86)/Corvane Ünïcode" in UTF-8 (the file names of this
// Linux test program are UTF-8 bytes).
const std::string kRoot = "Program Files (x86)/Corvane \xc3\x9cn\xc3\xaf" "code";

class ConfigEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    const char* runner = std::getenv("CVCA_RUNNER");
    if (runner == nullptr || *runner == 0) GTEST_SKIP() << "CVCA_RUNNER is not set";
    runner_ = cvca::fakes::SplitCommand(runner);
    if (!cvca::fakes::kBuildTrustsDemoKey) GTEST_SKIP() << cvca::fakes::kOtherKeySkipReason;
  }

  ProcessResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = runner_;
    argv.insert(argv.end(), args.begin(), args.end());
    return cvca::fakes::RunProcess(argv, dir_.path());
  }

  // One export call; its result.
  std::string Call(const std::vector<std::string>& args) {
    const auto r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string last;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("result: ", 0) == 0) last = line.substr(8);
    }
    return last;
  }

  // A demo tree (its Corvane folder) copied to dir/kRoot.
  fs::path Lay(const std::string& tree) {
    const fs::path root = dir_.path() / fs::path(kRoot);
    fs::create_directories(root);
    fs::copy(fs::path(CVCA_DEMO_DIR) / tree / "Corvane", root, fs::copy_options::recursive);
    return root;
  }

  // The install log's messages, without tick and time stamp, CRs dropped.
  std::vector<std::string> Log() const {
    return cvca::fakes::LogMessages(ReadFileBytes(dir_.path() / "corvex_install.log"));
  }
  bool Logged(const std::string& message) const {
    for (const auto& line : Log()) {
      if (line == message) return true;
    }
    return false;
  }
  bool LoggedPart(const std::string& part) const {
    for (const auto& line : Log()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  static std::string Value(const fs::path& file, const char* path) {
    CXml xml;
    if (xml.LoadText(ReadFileBytes(file), 0) != 1) return "<unreadable>";
    char* value = xml.Get(path);
    if (value == nullptr) return "<none>";
    std::string copy(value);
    xml.Free(value);
    return copy;
  }

  // What caSetConfigW with "--null 0 kGuid" stores in the demo tree's local.xml.
  static void ExpectTheInstallersChoices(const fs::path& local) {
  EXPECT_EQ(Value(local, "config/agent/affiliate/uuid"), kGuidUpper);
  EXPECT_EQ(Value(local, "config/agent/cloud/upload/enabled"), "0");
  EXPECT_EQ(Value(local, "config/nimbo/upload/event/enabled"), "0");
  EXPECT_EQ(Value(local, "config/agent/scansettings/brisca/enable"), "1");
  EXPECT_EQ(Value(local, "config/agent/scansettings/brisca/updater/enable"), "1");
  EXPECT_EQ(Value(local, "config/ui/lang"), "en");
  }

  std::vector<std::string> runner_;
  cvca::fakes::TempDir dir_;
};

TEST_F(ConfigEndToEnd, FreshInstallStoresTheInstallersChoices) {
  const fs::path root = Lay("tree");
  const std::string install = kRoot + "/Shield";
  EXPECT_EQ(Call({"caSetConfigW", install, "--null", "0", kGuid}), "0");
  const fs::path local = root / "local.xml";
  ExpectTheInstallersChoices(local);
  EXPECT_TRUE(Logged(std::string("caSetConfigW: affiliate guid ") + kGuidUpper));
  EXPECT_TRUE(Logged("caSetConfigW: getting base directory failed"));
  EXPECT_TRUE(Logged("caSetConfigW: Config saved"));
  // Non-ASCII reaches the log as Latin-1.
  EXPECT_TRUE(LoggedPart("setting current directory Program Files (x86)/Corvane \xdcn\xef" "code/Shield"));
}

TEST_F(ConfigEndToEnd, CloudAndAffiliateShapes) {
  const fs::path root = Lay("tree");
  const std::string install = kRoot + "/Shield";
  EXPECT_EQ(Call({"caSetConfigW", install, "--null", "-1", "not-a-guid"}), "0");
  EXPECT_EQ(Value(root / "local.xml", "config/agent/cloud/upload/enabled"), "4294967295");
  EXPECT_EQ(Value(root / "local.xml", "config/agent/affiliate/uuid"), "<none>");
  EXPECT_TRUE(Logged("ERROR: caSetConfigW: Invalid affiliate NOT-A-GUID"));
  fs::copy_file(fs::path(CVCA_DEMO_DIR) / "tree" / "Corvane" / "local.xml", root / "local.xml",
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(Call({"caSetConfigW", install, "--null", "--null", ""}), "0");
  EXPECT_EQ(Value(root / "local.xml", "config/agent/cloud/upload/enabled"), "<none>");
  EXPECT_TRUE(Logged("caSetConfigW: no cloud setting given, upload switches left as they are"));
  EXPECT_TRUE(Logged("caSetConfigW: no affiliate available."));
}

TEST_F(ConfigEndToEnd, UpgradeCarriesThePreviousSettings) {
  const fs::path root = Lay("upgrade");
  // Then the current directory is the old install directory: "." there.
  WriteFileBytes(dir_.path() / "upgrade.script", "caSetConfigW \"" + kRoot + "/Shield 3.0\" \"../Shield 2.9\" 0 " +
                                                     kGuid + "\ncaCleanUpConfig .\n");
  const auto r = Run({"--script", "upgrade.script"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const fs::path local = root / "local.xml";
  EXPECT_EQ(Value(local, "config/agent/scansettings/brisca/enable"), "1");
  EXPECT_EQ(Value(local, "config/agent/scansettings/brisca/options/scanarchives"), "0");
  EXPECT_EQ(Value(local, "config/agent/scansettings/brisca/options/scanemail"), "0");
  EXPECT_EQ(Value(local, "config/agent/scansettings/brisca/options/deepscan"), "1");
  EXPECT_EQ(Value(local, "config/agent/scansettings/kesto/updater/enable"), "0");
  // Equal in both versions, or known to one only: not written.
  EXPECT_EQ(Value(local, "config/agent/scansettings/brisca/options/scanpacked"), "<none>");
  EXPECT_EQ(Value(local, "config/agent/scansettings/brisca/updater/enable"), "<none>");
  // An upgrade leaves the upload switches; the affiliate was not there yet.
  EXPECT_EQ(Value(local, "config/agent/cloud/upload/enabled"), "1");
  EXPECT_EQ(Value(local, "config/nimbo/upload/event/enabled"), "<none>");
  EXPECT_EQ(Value(local, "config/agent/affiliate/uuid"), kGuidUpper);
  EXPECT_TRUE(Logged("UpdateConfigSetting: updating settings config/agent/scansettings/brisca/enable from 0 to 1"));
  EXPECT_TRUE(Logged("caSetConfigW: closing old config"));
  EXPECT_FALSE(Logged("caSetConfigW: Activating Brisca"));
  // caCleanUpConfig "." found a configuration: the old install directory.
  EXPECT_TRUE(Logged("caCleanUpConfig: cleaned up useremail"));
  EXPECT_EQ(Value(local, "config/community/useremail"), "<none>");
}

TEST_F(ConfigEndToEnd, UpgradeFromAnotherParentWritesTheNewLocalXml) {
  const fs::path root = Lay("upgrade");
  const fs::path oldRoot = dir_.path() / fs::path("Alte Version \xc3\xa4") / "Corvane";
  fs::create_directories(oldRoot / "Shield");
  fs::copy_file(root / "Shield 2.9" / "global.xml", oldRoot / "Shield" / "global.xml");
  fs::copy_file(root / "policy.xml", oldRoot / "policy.xml");
  WriteFileBytes(oldRoot / "local.xml",
                 "<config><agent><scansettings><brisca><options><scanpacked>0</scanpacked></options></brisca>"
                 "</scansettings></agent><community><useremail>old@example.com</useremail></community></config>");
  const std::string oldBefore = ReadFileBytes(oldRoot / "local.xml");
  WriteFileBytes(dir_.path() / "upgrade.script",
                 "caSetConfigW \"" + kRoot + "/Shield 3.0\" \"" + (oldRoot / "Shield").string() + "\" 0 " + kGuid +
                     "\ncaCleanUpConfig .\n");
  const auto r = Run({"--script", "upgrade.script"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Value(root / "local.xml", "config/agent/scansettings/brisca/options/scanpacked"), "0");
  EXPECT_EQ(Value(root / "local.xml", "config/agent/affiliate/uuid"), kGuidUpper);
  // The old install's local.xml got no settings; caCleanUpConfig "." then
  // worked there, in the old install directory.
  EXPECT_EQ(Value(oldRoot / "local.xml", "config/agent/affiliate/uuid"), "<none>");
  EXPECT_EQ(Value(oldRoot / "local.xml", "config/community/useremail"), "<none>");
  EXPECT_EQ(Value(root / "local.xml", "config/community/useremail"), "user@example.com");
}

TEST_F(ConfigEndToEnd, LegacyLocalIsMigrated) {
  const fs::path root = Lay("upgrade");
  const std::string legacy = ReadFileBytes(fs::path(CVCA_DEMO_DIR) / "legacy" / "local.xml");
  WriteFileBytes(root / "local.xml", legacy);
  EXPECT_EQ(Call({"caSetConfigW", kRoot + "/Shield 3.0", "../Shield 2.9", "0", kGuid}), "0");
  EXPECT_EQ(ReadFileBytes(root / "local.v2"), legacy);
  const fs::path local = root / "local.xml";
  // The key stays in CDATA through the rewrite and the store's saves.
  EXPECT_NE(ReadFileBytes(local).find("<client_prvkey><![CDATA[MIIB"), std::string::npos) << ReadFileBytes(local);
  EXPECT_EQ(Value(local, "config/agent/uuid"), "4D2C1B0A-9F8E-4D7C-8B6A-5F4E3D2C1B0A");
  EXPECT_EQ(Value(local, "config/agent/client_prvkey"), "MIIBOgIBAAJBAK1demo+not+a+real+key/AbCdEf==");
  EXPECT_EQ(Value(local, "config/community/nick"), "Ren&Stimpy");
  EXPECT_EQ(Value(local, "config/ui/lang"), "de");
  EXPECT_EQ(Value(local, "config/agent/scansettings/brisca/enable"), "1");
  EXPECT_EQ(Value(local, "config/agent/affiliate/uuid"), kGuidUpper);
  EXPECT_TRUE(Logged("this is old xml"));
  EXPECT_TRUE(Logged("caSetConfigW: got base directory"));
}

// The older files the writer once broke on: a raw "&" made the migrated
// file unloadable, so that nothing was ever stored again, and an empty
// element before the agent's identifier hid it. Both migrate whole, and the
// installer's choices are stored, now and at the next install.
TEST_F(ConfigEndToEnd, LegacyLocalWithAnAmpersandAndAnEmptyElementMigratesAndStoresTheChoices) {
  const fs::path root = Lay("tree");
  const std::string legacy =
      "<agent>\r\n <flag/>\r\n <uuid>4D2C1B0A-9F8E-4D7C-8B6A-5F4E3D2C1B0A</uuid>\r\n</agent>\r\n"
      "<community>\r\n <nick>Ren&Stimpy</nick>\r\n <useremail>a&amp;b@example.com</useremail>\r\n</community>\r\n";
  WriteFileBytes(root / "local.xml", legacy);
  const fs::path local = root / "local.xml";
  for (int install = 0; install < 2; ++install) {
    SCOPED_TRACE(install == 0 ? "the install that migrates" : "a later install");
    EXPECT_EQ(Call({"caSetConfigW", kRoot + "/Shield", "--null", "0", kGuid}), "0");
    EXPECT_EQ(Value(local, "config/agent/uuid"), "4D2C1B0A-9F8E-4D7C-8B6A-5F4E3D2C1B0A");
    EXPECT_EQ(Value(local, "config/community/nick"), "Ren&Stimpy");
    EXPECT_EQ(Value(local, "config/community/useremail"), "a&b@example.com");
    EXPECT_EQ(Value(local, "config/agent/affiliate/uuid"), kGuidUpper);
    EXPECT_EQ(Value(local, "config/agent/cloud/upload/enabled"), "0");
    EXPECT_EQ(Value(local, "config/nimbo/upload/event/enabled"), "0");
    EXPECT_EQ(Value(local, "config/agent/scansettings/brisca/enable"), "1");
    EXPECT_EQ(Value(local, "config/agent/scansettings/brisca/updater/enable"), "1");
    EXPECT_TRUE(Logged("caSetConfigW: Config saved"));
    fs::remove(dir_.path() / "corvex_install.log");
  }
  EXPECT_EQ(ReadFileBytes(root / "local.v2"), legacy);
}

// A local.xml cut off inside its first start tag is damaged, not empty: the
// install stores nothing in it, and local.old, the last good copy, stays.
TEST_F(ConfigEndToEnd, LocalXmlCutInsideItsFirstStartTagKeepsItsBackup) {
  for (const std::string& torn : {std::string("<config"), std::string("<con")}) {
    SCOPED_TRACE(torn);
    const fs::path root = Lay("tree");
    const std::string backup = ReadFileBytes(root / "local.xml");
    WriteFileBytes(root / "local.old", backup);
    WriteFileBytes(root / "local.xml", torn);
    EXPECT_EQ(Call({"caSetConfigW", kRoot + "/Shield", "--null", "0", kGuid}), "0");
    EXPECT_EQ(ReadFileBytes(root / "local.xml"), torn);
    EXPECT_EQ(ReadFileBytes(root / "local.old"), backup);
    EXPECT_FALSE(fs::exists(root / "local.v2"));
    EXPECT_TRUE(Logged("ERROR: caSetConfigW: Failed add guid"));
    fs::remove_all(dir_.path() / "Program Files (x86)");
    fs::remove(dir_.path() / "corvex_install.log");
  }
}

TEST_F(ConfigEndToEnd, UnreadableLegacyLocalIsLeftAsItIs) {
  const fs::path root = Lay("upgrade");
  const std::string legacy = "<agent><uuid>u</uuid><ui></ui>\r\n";
  WriteFileBytes(root / "local.xml", legacy);
  EXPECT_EQ(Call({"caSetConfigW", kRoot + "/Shield 3.0", "../Shield 2.9", "0", kGuid}), "0");
  EXPECT_EQ(ReadFileBytes(root / "local.xml"), legacy);
  EXPECT_EQ(ReadFileBytes(root / "local.v2"), legacy);
  EXPECT_TRUE(LoggedPart("OldXML::SaveFile: nothing to write"));
  EXPECT_TRUE(Logged("ERROR: Config::Load error: failed to load"));
}

TEST_F(ConfigEndToEnd, DamagedTreesChangeNothing) {
  const struct {
    const char* file;
    std::string bytes;  // empty: removed
  } cases[] = {
      {"Shield/global.xml", ""},
      {"Shield/global.xml", "\xff\xfe garbage <config>"},
      {"policy.xml", ""},
      {"policy.xml", "<config><nimbo></nimbo></config>"},  // not signed
      {"local.xml", ""},
      {"local.xml", "<config><agent></config>"},
  };
  for (const auto& c : cases) {
    const fs::path root = Lay("tree");
    if (c.bytes.empty()) {
      fs::remove(root / c.file);
    } else {
      WriteFileBytes(root / c.file, c.bytes);
    }
    const std::string before = fs::exists(root / "local.xml") ? ReadFileBytes(root / "local.xml") : "<none>";
    EXPECT_EQ(Call({"caSetConfigW", kRoot + "/Shield", "--null", "0", kGuid}), "0") << c.file;
    EXPECT_EQ(fs::exists(root / "local.xml") ? ReadFileBytes(root / "local.xml") : "<none>", before) << c.file;
    EXPECT_FALSE(fs::exists(root / "local.v2")) << c.file;
    EXPECT_TRUE(Logged("ERROR: caSetConfigW: Failed add guid")) << c.file;
    EXPECT_EQ(Call({"caCleanUpConfig", kRoot + "/Shield"}), "0") << c.file;
    EXPECT_FALSE(LoggedPart("caCleanUpConfig: cleaning up")) << c.file;
    fs::remove_all(dir_.path() / "Program Files (x86)");
    fs::remove(dir_.path() / "corvex_install.log");
  }
}

TEST_F(ConfigEndToEnd, ConvertConfigReencodesAndKeepsTheOldBytes) {
  const fs::path folder = dir_.path() / fs::path("Corvane \xc3\x9cn\xc3\xaf" "code");
  fs::create_directories(folder);
  WriteFileBytes(folder / "local.xml", "<config>\r\n <nick>Andr\xe9</nick>\n</config>");
  EXPECT_EQ(Call({"caConvertConfig", folder.filename().string()}), "-1");
  EXPECT_EQ(ReadFileBytes(folder / "local.old"), "<config>\r\n <nick>Andr\xe9</nick>\n</config>");
  EXPECT_EQ(ReadFileBytes(folder / "local.xml"), "<config>\r\r\n <nick>Andr\xc3\xa9</nick>\r\n</config>");
  // A second run meets local.old and leaves local.xml alone.
  EXPECT_EQ(Call({"caConvertConfig", folder.filename().string()}), "-1");
  EXPECT_EQ(ReadFileBytes(folder / "local.xml"), "<config>\r\r\n <nick>Andr\xc3\xa9</nick>\r\n</config>");
  EXPECT_TRUE(LoggedPart("caConvertConfigW: failed to move "));
  EXPECT_EQ(Call({"caConvertConfig", "missing"}), "1");
  EXPECT_EQ(Call({"caConvertConfig", "--null"}), "0");
}

// The agent's service or tray holds local.xml open the way the C runtime's
// fopen does (read and write sharing, no delete sharing) while the installer
// stores its settings. Under Windows' sharing rules, which Wine enforces
// between the processes of one prefix, no file can take local.xml's name
// while it is held: each save waits a bounded time, then writes the new
// bytes into the file itself, and says so.
TEST_F(ConfigEndToEnd, EverySettingIsStoredWhileAnotherProgramHoldsLocalXml) {
  const std::string& program = runner_.back();
  if (program.size() < 4 || program.compare(program.size() - 4, 4, ".exe") != 0) {
    GTEST_SKIP() << "POSIX has no sharing that stops a rename: the Windows runner under Wine shows this";
  }
  const fs::path holderProgram = fs::path(program).parent_path() / "cvca_file_holder.exe";
  if (!fs::exists(holderProgram)) GTEST_SKIP() << holderProgram << " is not built";
  const fs::path root = Lay("tree");
  // The holder runs in the same Wine prefix, in the test's directory.
  std::vector<std::string> holderArgv = runner_;
  holderArgv.back() = holderProgram.string();
  holderArgv.push_back(kRoot + "/local.xml");
  if (holderArgv[0].find('/') == std::string::npos) holderArgv[0] = "/usr/bin/" + holderArgv[0];  // "env"
  std::optional<cvca::fakes::ChildProcess> holder;
  {
    cvca::fakes::ScopedCurrentDirectory inDir(dir_.path());
    holder.emplace(cvca::fakes::ChildProcess::Exec(holderArgv, true));
  }
  std::string line;
  do {
    line = holder->ReadLine();
    while (!line.empty() && line.back() == '\r') line.pop_back();
  } while (!line.empty() && line != "held");
  ASSERT_EQ(line, "held");

  EXPECT_EQ(Call({"caSetConfigW", kRoot + "/Shield", "--null", "0", kGuid}), "0");
  WriteFileBytes(root / "local.xml.stop", "");
  EXPECT_EQ(holder->Wait(), 0) << "the holder kept the file until told to stop";

  const fs::path local = root / "local.xml";
  ExpectTheInstallersChoices(local);
  int inPlace = 0;
  for (const auto& message : Log()) {
    if (message.find("CXml::SaveFile: ") == 0 &&
        message.find("local.xml is held open by another program: written in place") != std::string::npos) {
      ++inPlace;
    }
  }
  EXPECT_EQ(inPlace, 5) << "affiliate, two switches, engine, updater";
  EXPECT_TRUE(Logged("caSetConfigW: Config saved"));
  EXPECT_FALSE(LoggedPart("failed to replace"));
}

}  // namespace
