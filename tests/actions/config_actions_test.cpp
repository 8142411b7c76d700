// caSetConfigW and caCleanUpConfig through the exports, on install trees in
// a scratch directory: "Corvane/Shield" is the install directory, policy.xml
// and local.xml are in "Corvane".
#include "actions/config_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "base/utf.h"
#include "cvca/build_config.h"
#include "fakes/fake_files.h"
#include "fakes/forwarding_files.h"
#include "fakes/temp_dir.h"
#include "frame/exports.h"
#include "xml/xml.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using cvca::fakes::ReadFileBytes;
using cvca::fakes::WriteFileBytes;
using cvca::fakes::DocumentText;
using cvca::fakes::Keys;
using cvca::fakes::SignedText;

using Text = std::optional<std::string>;

// Every one of these lines is in the log, in any order.
void ExpectLines(const std::vector<std::string>& log, std::initializer_list<std::string> lines) {
  // Contains checks each line on its own, so the order of the lines is not checked and extra log
  // lines are allowed.
  for (const std::string& line : lines) EXPECT_THAT(log, Contains(line));
}

// Each path names elements from the document root down, separated by slashes. Local reads these
// paths back from local.xml.
constexpr char kAffiliateKey[] = "config/agent/affiliate/uuid";
constexpr char kCloudKey[] = "config/agent/cloud/upload/enabled";
constexpr char kEventKey[] = "config/nimbo/upload/event/enabled";
constexpr char kBriscaKey[] = "config/agent/scansettings/brisca/enable";
constexpr char kUpdaterKey[] = "config/agent/scansettings/brisca/updater/enable";
constexpr char kBaseKey[] = "config/agent/directory/base";

// kGlobal sets the event upload switch to 1, so a 0 read from local.xml afterwards can only come
// from what the installer wrote there.
const Keys kGlobal = {{"config/agent/version", "3.0"}, {"config/nimbo/upload/event/enabled", "1"}};
const Keys kPolicy = {{"config/nimbo/policy_enabled", "0"}};

// Runs the export on trees built by the ConfigTest base (WriteTree, Root, install_, LocalFile). It
// collects what the call returned and logged, and the state it left behind.
class SetConfig : public cvca::fakes::ConfigTest {
 protected:
  struct Outcome {
    // Run always overwrites this with the export's return value.
    std::int32_t result = -1;
    std::string affiliate;  // the caller's buffer afterwards
    std::vector<std::string> log;
    std::filesystem::path directory;  // current directory afterwards
  };

  // Each Text is passed as a NUL-terminated UTF-16 string, or as a null pointer when it is absent,
  // so tests reach the export's null-argument paths. The affiliate is handed over as a writable
  // buffer, and the export may rewrite it in place: the fresh-install test expects it upper-cased
  // afterwards.
  Outcome Run(const Text& install, const Text& old, const Text& cloud, const Text& affiliate) {
    // Drains the log first, so the outcome holds only this call's lines.
    TakeLog();
    auto wide = [](const Text& t) { return t ? std::optional<std::u16string>(cvca::Utf8ToUtf16(*t)) : std::nullopt; };
    const auto w1 = wide(install), w2 = wide(old), w3 = wide(cloud);
    // Not const, because its data() becomes the writable affiliate buffer.
    auto w4 = wide(affiliate);
    auto p = [](const std::optional<std::u16string>& w) -> const cvca::ExportChar* {
      return w ? reinterpret_cast<const cvca::ExportChar*>(w->c_str()) : nullptr;
    };
    Outcome out;
    out.result = caSetConfigW(p(w1), p(w2), p(w3), w4 ? reinterpret_cast<cvca::ExportChar*>(w4->data()) : nullptr);
    out.affiliate = w4 ? cvca::Utf16ToUtf8(*w4) : "<none>";
    out.log = Messages(TakeLog());
    // The export changes the process's current directory. Recording it lets tests check where a
    // run ended.
    out.directory = std::filesystem::current_path();
    return out;
  }
  // No old install path is given, so the upgrade steps never run.
  Outcome Fresh(const Text& cloud, const Text& affiliate) { return Run(install_.string(), std::nullopt, cloud, affiliate); }

  // Log lines without tick and time stamp, each with its own CR.
  static std::vector<std::string> Messages(const std::string& written) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < written.size()) {
      std::size_t end = written.find('\n', start);
      if (end == std::string::npos) end = written.size();
      std::string line = written.substr(start, end - start);
      // Everything up to and including this stamp and its colon-space (10 characters) is cut off.
      // Lines without the stamp are kept whole.
      const std::size_t at = line.find("18:11:05: ");
      // Empty pieces, such as the one after a final line feed, are dropped. The CR before each LF
      // stays in the line, which is why many expected lines end in \r.
      if (!line.empty()) out.push_back(at == std::string::npos ? line : line.substr(at + 10));
      // Steps past the LF. When no LF was found, end equals the size and the loop ends.
      start = end + 1;
    }
    return out;
  }

  std::string Local(const char* path) { return LocalValue(path); }
  // What Fresh("0", kGuid) stores over a tree whose local.xml holds the agent uuid "u1".
  void ExpectTheFreshInstallsSettings() {
  // The affiliate is stored upper-cased.
  EXPECT_EQ(Local(kAffiliateKey), kGuidUpper);
  EXPECT_EQ(Local(kCloudKey), "0");
  // The cloud number also goes to the event switch.
  EXPECT_EQ(Local(kEventKey), "0");
  // A fresh install turns on both engine switches when local.xml lacks them.
  EXPECT_EQ(Local(kBriscaKey), "1");
  EXPECT_EQ(Local(kUpdaterKey), "1");
  // The agent uuid that was already there survives the save.
  EXPECT_EQ(Local("config/agent/uuid"), "u1");
  }
  bool Exists(const std::filesystem::path& p) const { return std::filesystem::exists(p); }

  // A previous install beside the new one, sharing its parent.
  std::filesystem::path OldSibling(const Keys& global) {
    // Placed under Root(), the previous install shares the new one's policy.xml and local.xml;
    // only its global.xml is its own.
    const auto old = Root() / "Shield 2.9";
    std::filesystem::create_directories(old);
    // Written signed, since the broken-tree cases show that an unsigned or tampered document fails
    // to load.
    WriteFileBytes(old / "global.xml", SignedText(global));
    return old;
  }

  // kGuidUpper is kGuid with its letters upper-cased, the form the export writes back into the
  // buffer and stores.
  static constexpr char kGuid[] = "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";
  static constexpr char kGuidUpper[] = "6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B";
};

TEST_F(SetConfig, FreshInstallStoresAffiliateCloudAndEngineAndLogsEachStep) {
  // local.xml has no base directory, so this run is not treated as an upgrade.
  WriteTree(kGlobal, kPolicy, {{"config/agent/uuid", "u1"}});
  const auto out = Fresh("0", kGuid);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.affiliate, kGuidUpper);
  ExpectTheFreshInstallsSettings();
  // The export leaves the process in the install directory.
  EXPECT_EQ(out.directory, install_);
  // A current-format local.xml is not copied to local.v2.
  EXPECT_FALSE(Exists(Root() / "local.v2"));
  const std::string dir = install_.string();
  // ElementsAre fixes the whole log in order. Some lines end in CR and some do not, and each must
  // match exactly as written. The failed base-directory lookup is what marks this as a fresh
  // install. The length-and-dashes line is the affiliate shape check.
  EXPECT_THAT(out.log,
              ElementsAre("caSetConfigW: parameters cloud=|0| installpath=|" + dir + "| oldinstallpath=|(null)| affiliate=|" +
                              kGuid + "|\r",
                          "caSetConfigW: setting current directory " + dir + "\r", "caSetConfigW: checking xml",
                          "caSetConfigW: xml found", "caSetConfigW: checking xml version",
                          "caSetConfigW: config loading\r", "caSetConfigW: getting base directory failed\r",
                          std::string("caSetConfigW: affiliate guid ") + kGuidUpper + "\r",
                          "caSetConfigW: affiliate len: 36 dashes: 4\r", "caSetConfigW: Activating Brisca",
                          "caSetConfigW: Adding Brisca flag", "caSetConfigW: Activating Brisca Updating",
                          "caSetConfigW: Adding Brisca Update flag", "caSetConfigW: Saving Config",
                          "caSetConfigW: Config saved\r"));
}

struct CloudCase {
  const char* name;
  Text cloud;
  std::string stored;  // "<none>": not written
};

// Gives gtest the row's name in failure output instead of the struct's bytes.
void PrintTo(const CloudCase& row, std::ostream* os) { *os << row.name; }

class SetConfigCloud : public SetConfig, public ::testing::WithParamInterface<CloudCase> {};

TEST_P(SetConfigCloud, WritesTheNumberToBothUploadSwitches) {
  WriteTree(kGlobal, kPolicy, {});
  // An empty affiliate keeps the affiliate step the same in every row, so only the cloud step
  // differs.
  const auto out = Fresh(GetParam().cloud, "");
  EXPECT_EQ(Local(kCloudKey), GetParam().stored);
  EXPECT_EQ(Local(kEventKey), GetParam().stored);
  // The note about untouched switches must appear exactly when the cloud argument is absent; an
  // empty one is read as 0 instead.
  const bool told = std::find(out.log.begin(), out.log.end(),
                              "caSetConfigW: no cloud setting given, upload switches left as they are\r") != out.log.end();
  EXPECT_EQ(told, !GetParam().cloud.has_value());
}

// The cloud text is read like a C runtime decimal conversion. Leading blanks and a sign are
// skipped, digits run to the first other character, and a non-number gives 0. Values past the int
// range are clamped. The value 1 leaves both switches unwritten. Any other value is stored as an
// unsigned 32-bit number, so -1 becomes 4294967295 and the clamped minimum -2147483648 becomes
// 2147483648.
const CloudCase kCloudCases[] = {
    {"Zero", "0", "0"},
    {"OneWritesNothing", "1", "<none>"},
    {"Two", "2", "2"},
    {"NotANumber", "abc", "0"},
    {"Empty", "", "0"},
    {"MinusOneAsUnsigned", "-1", "4294967295"},
    {"BlanksSignAndTrailingText", " \t+7x", "7"},
    {"PlusOneIsOne", "+1", "<none>"},
    {"TooLargeIsTheLargest", "99999999999", "2147483647"},
    {"TooSmallIsTheSmallest", "-99999999999", "2147483648"},
    {"AbsentWritesNothing", std::nullopt, "<none>"},
};

// Each instance is named after its row, so the names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, SetConfigCloud, ::testing::ValuesIn(kCloudCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Both switches already hold 1. The 2 must replace each value rather than add a second element.
TEST_F(SetConfig, ExistingUploadSwitchesAreSetNotAddedAgain) {
  WriteTree(kGlobal, kPolicy, {{kCloudKey, "1"}, {kEventKey, "1"}});
  Fresh("2", "");
  EXPECT_EQ(Local(kCloudKey), "2");
  CXml xml;
  ASSERT_EQ(xml.Load(cvca::Utf8ToUtf16(LocalFile().string()).c_str(), 0), 1);
  // GetMany returns a null-terminated array of every value under the path. A single entry proves
  // that no duplicate element was added.
  char** values = xml.GetMany(kEventKey);
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(std::string(values[0]), "2");
  EXPECT_EQ(values[1], nullptr);
  // The array is released with the call that belongs to GetMany.
  xml.FreeMany(values);
}

struct AffiliateCase {
  const char* name;
  Text affiliate;
  std::string stored;
  std::string line;  // the step's last line
};

void PrintTo(const AffiliateCase& row, std::ostream* os) { *os << row.name; }

class SetConfigAffiliate : public SetConfig, public ::testing::WithParamInterface<AffiliateCase> {};

TEST_P(SetConfigAffiliate, OnlyTheIdentifiersShapeIsStored) {
  WriteTree(kGlobal, kPolicy, {});
  // A cloud value of 1 writes no upload switch, so the affiliate step is the only change under
  // test.
  const auto out = Fresh("1", GetParam().affiliate);
  EXPECT_EQ(Local(kAffiliateKey), GetParam().stored);
  EXPECT_THAT(out.log, Contains(GetParam().line));
}

// Only the shape is checked: 36 characters with exactly four dashes in any position. Letters
// beyond hex and punctuation therefore pass, and the value is upper-cased before it is logged and
// stored. A wrong length logs an error with the upper-cased value. The right length with the wrong
// dash count logs only the count. Empty and absent share one line.
const AffiliateCase kAffiliateCases[] = {
    {"AnyCharactersWithFourDashes", "zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzz!?", "ZZZZZZZZ-ZZZZ-ZZZZ-ZZZZ-ZZZZZZZZZZ!?",
     "caSetConfigW: affiliate len: 36 dashes: 4\r"},
    {"DashesAnywhere", "----abcdefabcdefabcdefabcdefabcdefab", "----ABCDEFABCDEFABCDEFABCDEFABCDEFAB",
     "caSetConfigW: affiliate len: 36 dashes: 4\r"},
    {"ThirtyFive", "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4", "<none>",
     "ERROR: caSetConfigW: Invalid affiliate 6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4\r"},
    {"ThirtySeven", "6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b5", "<none>",
     "ERROR: caSetConfigW: Invalid affiliate 6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B5\r"},
    {"ThreeDashes", "6f1c2a9e3b4d-4e5f-8a7b-9c0d1e2f3a4bx", "<none>",
     "caSetConfigW: affiliate len: 36 dashes: 3\r"},
    {"FiveDashes", "6f1c2a9e-3b4d-4e5f-8a7b-9c0d-e2f3a4b", "<none>", "caSetConfigW: affiliate len: 36 dashes: 5\r"},
    {"Empty", "", "<none>", "caSetConfigW: no affiliate available.\r"},
    {"Absent", std::nullopt, "<none>", "caSetConfigW: no affiliate available.\r"},
};

INSTANTIATE_TEST_SUITE_P(Table, SetConfigAffiliate, ::testing::ValuesIn(kAffiliateCases),
                         [](const auto& row) { return std::string(row.param.name); });

// An identifier of the right shape with a control character in it: storing
// it would make local.xml a file that no later load accepts. The write is
// refused and the file stays as it was.
TEST_F(SetConfig, AffiliateThatIsNotXmlTextIsNotSaved) {
  // A uuid that must still be there after the refused write.
  WriteTree(kGlobal, kPolicy, {{"config/agent/uuid", "kept"}});
  // The 35 visible characters plus \x01 make 36 with four dashes, so only the XML-text check can
  // stop this value.
  const auto out = Fresh(std::nullopt, "6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4\x01");
  EXPECT_THAT(out.log, Contains("caSetConfigW: affiliate len: 36 dashes: 4\r"));
  // The refusal comes from CXml::AddW. It is followed by an error code and message that HasSubstr
  // leaves open.
  EXPECT_THAT(out.log, Contains(HasSubstr(std::string("ERROR: CXml::AddW: refused ") + kAffiliateKey +
                                          ": the value is not XML text : 87 : ")));
  EXPECT_THAT(out.log, Contains("ERROR: caSetConfigW: Failed add guid\r"));
  EXPECT_EQ(Local(kAffiliateKey), "<none>");
  EXPECT_EQ(Local("config/agent/uuid"), "kept");
  // Whatever else the run saved, the file still loads.
  CXml later;
  EXPECT_EQ(later.Load(cvca::Utf8ToUtf16(LocalFile().string()).c_str(), 0), 1);
}

// The engine step acts only while the engine switch is off. With it on, the updater's 0 stays, and
// with cloud 1 nothing is saved at all.
TEST_F(SetConfig, EngineAlreadyOnIsNotTouchedEvenWithItsUpdaterOff) {
  WriteTree(kGlobal, kPolicy, {{kBriscaKey, "1"}, {kUpdaterKey, "0"}});
  const auto out = Fresh("1", "");
  EXPECT_EQ(Local(kUpdaterKey), "0");
  EXPECT_THAT(out.log, Not(Contains("caSetConfigW: Activating Brisca")));
  EXPECT_THAT(out.log, Not(Contains("caSetConfigW: Saving Config")));
}

// The engine switch is present but off, so its value is set rather than added. The updater is
// already on and is left alone.
TEST_F(SetConfig, EngineOffWithUpdaterOnSwitchesOnlyTheEngine) {
  WriteTree(kGlobal, kPolicy, {{kBriscaKey, "0"}, {kUpdaterKey, "1"}});
  const auto out = Fresh("1", "");
  EXPECT_EQ(Local(kBriscaKey), "1");
  ExpectLines(out.log, {"caSetConfigW: Activating Brisca", "caSetConfigW: Setting Brisca flag",
                                     "caSetConfigW: Activating Brisca Updating"});
  // No updater line of either kind, neither adding nor setting.
  EXPECT_THAT(out.log, Not(Contains(HasSubstr("Brisca Update flag"))));
}

TEST_F(SetConfig, PolicyThatForbidsLocalReadsHidesTheLocalSwitches) {
  // This policy.xml replaces kPolicy with one that forbids local reads.
  WriteTree(kGlobal, {{"config/nimbo/endpoint/policy/disallowlocalread", "1"}},
            {{kBriscaKey, "1"}, {kUpdaterKey, "1"}, {kBaseKey, "C:\\old"}});
  const auto out = Fresh("0", "");
  // The base directory and the switches in local.xml are not seen: no
  // upgrade, and the engine is switched on once more in the local document.
  EXPECT_THAT(out.log, Contains("caSetConfigW: getting base directory failed\r"));
  // "Setting" rather than "Adding": the keys are found in the document being written, even though
  // reads through the configuration miss them.
  ExpectLines(out.log, {"caSetConfigW: Setting Brisca flag", "caSetConfigW: Setting Brisca Update flag"});
  // The cloud write still reaches local.xml.
  EXPECT_EQ(Local(kCloudKey), "0");
}

TEST_F(SetConfig, InstallDirectoryThatCannotBeEnteredTouchesNothing) {
  WriteTree(kGlobal, kPolicy, {});
  const std::string before = ReadFileBytes(LocalFile());
  // The install directory does not exist.
  const auto out = Run((dir_.path() / "missing").string(), std::nullopt, "0", kGuid);
  EXPECT_EQ(out.result, 0);
  // The log stops after two lines, and no later step runs, yet the export still returns 0.
  EXPECT_EQ(out.log.size(), 2u);
  EXPECT_EQ(out.directory, install_);
  EXPECT_EQ(ReadFileBytes(LocalFile()), before);
  // The buffer is not upper-cased, since the affiliate step never ran.
  EXPECT_EQ(out.affiliate, kGuid);
  // An absent install path stops in the same way.
  const auto none = Run(std::nullopt, std::nullopt, "0", kGuid);
  EXPECT_EQ(none.log.size(), 2u);
}

class SetConfigBroken : public SetConfig, public ::testing::WithParamInterface<const char*> {};

TEST_P(SetConfigBroken, NothingIsWrittenAndTheFailuresAreLogged) {
  WriteTree(kGlobal, kPolicy, {{"config/agent/uuid", "u1"}});
  const std::string which = GetParam();
  if (which == "missing global") std::filesystem::remove(install_ / "global.xml");
  if (which == "missing policy") std::filesystem::remove(Root() / "policy.xml");
  if (which == "unsigned policy") WriteFileBytes(Root() / "policy.xml", DocumentText(kPolicy));
  if (which == "garbled global") WriteFileBytes(install_ / "global.xml", "\x01\x02<config><agent>");
  // Changes one value after the document was signed, so the signature no longer matches the text.
  if (which == "tampered global") {
    std::string text = SignedText(kGlobal);
    text.replace(text.find("3.0"), 3, "4.0");
    WriteFileBytes(install_ / "global.xml", text);
  }
  if (which == "missing local") std::filesystem::remove(LocalFile());
  const std::string localBefore = Exists(LocalFile()) ? ReadFileBytes(LocalFile()) : "<none>";
  const auto out = Fresh("0", kGuid);
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(Exists(LocalFile()) ? ReadFileBytes(LocalFile()) : "<none>", localBefore);
  // No local.old either, which a save would have left behind.
  EXPECT_FALSE(Exists(Root() / "local.old"));
  // Every broken case fails in Config::Load. The export still goes through the affiliate and
  // engine steps, logging "Adding" since nothing was read, and returns 0 without saving.
  EXPECT_THAT(out.log, Contains("ERROR: Config::Load error: failed to load"));
  ExpectLines(out.log, {"ERROR: caSetConfigW: Failed add guid\r", "caSetConfigW: Activating Brisca",
                                     "caSetConfigW: Adding Brisca flag", "caSetConfigW: Adding Brisca Update flag"});
  EXPECT_THAT(out.log, Not(Contains("caSetConfigW: Saving Config")));
}

// The values are words with spaces. The name generator turns the spaces into underscores, since
// gtest names allow no spaces.
INSTANTIATE_TEST_SUITE_P(Table, SetConfigBroken,
                         ::testing::Values("missing global", "missing policy", "unsigned policy", "garbled global",
                                           "tampered global", "missing local"),
                         [](const auto& row) {
                           std::string name = row.param;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// --- upgrades ----------------------------------------------------------------

constexpr char kArchives[] = "config/agent/scansettings/brisca/options/scanarchives";
// Engine option keys that the upgrade compares between the old and the new install.
constexpr char kPacked[] = "config/agent/scansettings/brisca/options/scanpacked";
constexpr char kEmail[] = "config/agent/scansettings/brisca/options/scanemail";
constexpr char kDeep[] = "config/agent/scansettings/brisca/options/deepscan";
constexpr char kKestoUpdater[] = "config/agent/scansettings/kesto/updater/enable";

TEST_F(SetConfig, UpgradeCarriesDifferingValuesAndLeavesEqualAndOneSidedOnes) {
  Keys newGlobal = kGlobal;
  // The new global.xml turns archives, packed and deep scan on.
  newGlobal.insert(newGlobal.end(), {{kArchives, "1"}, {kPacked, "1"}, {kDeep, "1"}});
  // A base directory in local.xml is what makes this run an upgrade. The affiliate already stored
  // must survive it.
  WriteTree(newGlobal, kPolicy, {{kBaseKey, "C:\\Corvane\\Shield 2.9"}, {kDeep, "1"}, {kAffiliateKey, "KEEP"}});
  // Previous version: archives differ (only in the global documents), packed
  // is equal, e-mail and the kesto updater only the old one knows, deep scan
  // differs but the shared local.xml decides it for both.
  const auto old = OldSibling({{kArchives, "0"}, {kPacked, "1"}, {kEmail, "0"}, {kKestoUpdater, "0"}, {kDeep, "0"}});
  // Both paths are given, so the run upgrades.
  const auto out = Run(install_.string(), old.string(), "0", kGuid);
  // The value differs between the old and new global documents, so the old install's value is
  // written into local.xml.
  EXPECT_EQ(Local(kArchives), "0");
  // Equal in both global documents, so nothing is written.
  EXPECT_EQ(Local(kPacked), "<none>");
  // Only the old install has these keys, so nothing is written for them.
  EXPECT_EQ(Local(kEmail), "<none>");
  EXPECT_EQ(Local(kKestoUpdater), "<none>");
  // local.xml is shared, so its 1 is what both installs read, and nothing changes.
  EXPECT_EQ(Local(kDeep), "1");
  // Never the upload switches on an upgrade; the affiliate already there stays.
  EXPECT_EQ(Local(kCloudKey), "<none>");
  EXPECT_EQ(Local(kAffiliateKey), "KEEP");
  // The caller's buffer is not rewritten in this run.
  EXPECT_EQ(out.affiliate, kGuid);
  // The run ends in the old install's directory, where it loaded the old configuration.
  EXPECT_EQ(out.directory, old);
  // For archives, "updating ... from 1 to 0" is followed by "adding", because local.xml had no
  // such key before.
  ExpectLines(out.log, {
                           "caSetConfigW: got base directory",
                           "caSetConfigW: setting current directory to old dir " + old.string() + "\r",
                           "caSetConfigW: loading old config",
                           std::string("UpdateConfigSetting: checking ") + kKestoUpdater,
                           "UpdateConfigSetting: old 0",
                           std::string("UpdateConfigSetting: updating settings ") + kArchives + " from 1 to 0",
                           std::string("UpdateConfigSetting: adding ") + kArchives + " to 0",
                           "caSetConfigW: closing old config",
                       });
  EXPECT_THAT(out.log, Not(Contains(HasSubstr("caSetConfigW: affiliate"))));
}

TEST_F(SetConfig, UpgradeCarriesTheSevenKeysInOrder) {
  WriteTree(kGlobal, kPolicy, {{kBaseKey, "C:\\x"}});
  const auto old = OldSibling(kGlobal);
  const auto out = Run(install_.string(), old.string(), "0", "");
  std::vector<std::string> checked;
  for (const auto& line : out.log) {
    // rfind at position 0 tests for the prefix. 30 is the length of that prefix.
    if (line.rfind("UpdateConfigSetting: checking ", 0) == 0) checked.push_back(line.substr(30));
  }
  EXPECT_THAT(checked, ElementsAre(kKestoUpdater, kBriscaKey, kUpdaterKey, kArchives, kPacked, kEmail, kDeep));
}

TEST_F(SetConfig, UpgradeFromAnotherParentSetsLocalValuesInTheNewLocalXml) {
  // The new local.xml has a base directory (so this is an upgrade), archives at 1 and the engine
  // at 0.
  WriteTree(kGlobal, kPolicy, {{kBaseKey, "C:\\x"}, {kArchives, "1"}, {kBriscaKey, "0"}});
  // The previous version lives elsewhere, with its own policy.xml and local.xml.
  const auto oldRoot = dir_.path() / "Program Files (x86)" / "Corvane";
  std::filesystem::create_directories(oldRoot / "Shield");
  WriteFileBytes(oldRoot / "Shield" / "global.xml", SignedText(kGlobal));
  WriteFileBytes(oldRoot / "policy.xml", SignedText(kPolicy));
  // The old local.xml is plain and unsigned, and it disagrees with the new one on both keys.
  WriteFileBytes(oldRoot / "local.xml", DocumentText({{kArchives, "0"}, {kBriscaKey, "1"}}));
  const std::string oldLocalBefore = ReadFileBytes(oldRoot / "local.xml");
  const auto out = Run(install_.string(), (oldRoot / "Shield").string(), "0", kGuid);
  EXPECT_EQ(Local(kArchives), "0");
  // "setting" rather than "adding", because the key already exists in the new local.xml.
  EXPECT_THAT(out.log, Contains(std::string("UpdateConfigSetting: setting ") + kArchives + " to 0"));
  // The engine value came over from the old install, so the engine step leaves it.
  EXPECT_EQ(Local(kBriscaKey), "1");
  // With no affiliate in the new local.xml, this upgrade stores the identifier upper-cased.
  EXPECT_EQ(Local(kAffiliateKey), kGuidUpper);
  // The old install's local.xml is only read, never written.
  EXPECT_EQ(ReadFileBytes(oldRoot / "local.xml"), oldLocalBefore);
  // The run ends in the old install directory.
  EXPECT_EQ(out.directory, oldRoot / "Shield");
}

TEST_F(SetConfig, UpgradeWithoutAUsableOldDirectoryCarriesNothing) {
  WriteTree(kGlobal, kPolicy, {{kBaseKey, "C:\\x"}});
  // A base directory is present but no old path is given.
  auto out = Run(install_.string(), std::nullopt, "0", "");
  // A null old path is logged as (null).
  EXPECT_THAT(out.log, Contains("ERROR: caSetConfigW: setting current directory failed (null)\r"));
  EXPECT_THAT(out.log, Not(Contains("caSetConfigW: loading old config")));
  // The directory change failed, so the process stays in install_.
  EXPECT_EQ(out.directory, install_);

  // A path that does not exist. The log line goes on after " : " with an error code and message,
  // which HasSubstr leaves open.
  out = Run(install_.string(), (Root() / "gone").string(), "0", "");
  EXPECT_THAT(out.log, Contains(HasSubstr("ERROR: caSetConfigW: setting current directory failed " +
                                          (Root() / "gone").string() + "\r : ")));

  // An old directory without its global.xml.
  std::filesystem::create_directories(Root() / "empty");
  out = Run(install_.string(), (Root() / "empty").string(), "0", "");
  // The load fails, but the old configuration is still closed.
  ExpectLines(out.log, {"ERROR: caSetConfigW: failed to load old config", "caSetConfigW: closing old config"});
  // Nothing was loaded, so no key is compared.
  EXPECT_THAT(out.log, Not(Contains(HasSubstr("UpdateConfigSetting"))));
  // Still an upgrade: the upload switches stay untouched.
  EXPECT_EQ(Local(kCloudKey), "<none>");
}

// The agent's service or tray holds local.xml open the way the C runtime's
// fopen does (read and write sharing, no delete sharing): no file can take
// its name while it is held, but it can be written through. Every setting
// is stored, each save says it wrote in place, and local.old holds the file
// as it was before the last save.
TEST_F(SetConfig, AReaderHoldingLocalXmlDoesNotCostTheInstallersSettings) {
  WriteTree(kGlobal, kPolicy, {{"config/agent/uuid", "u1"}});
  // The hold lasts for the whole run, so every save meets it.
  files_.Hold(LocalFile());
  const auto out = Fresh("0", kGuid);
  ExpectTheFreshInstallsSettings();
  const std::string inPlace =
      "CXml::SaveFile: " + LocalFile().string() + " is held open by another program: written in place";
  // Each setting is saved on its own, and each of the five saves finds the file held.
  EXPECT_EQ(std::count(out.log.begin(), out.log.end(), inPlace), 5) << "affiliate, two switches, engine, updater";
  EXPECT_THAT(out.log, Contains("caSetConfigW: Config saved\r"));
  EXPECT_THAT(out.log, Not(Contains(HasSubstr("ERROR"))));
  // The fake's count of in-place writes must match the five messages.
  EXPECT_EQ(files_.rewrites, 5);
  // Each save waits kHeldTargetTries - 1 retry intervals of kHeldTargetRetryMs before it writes in
  // place. The clock is a fake, so only the total is compared. For instance, with 3 tries of 100
  // ms each save would wait 200 ms, and five saves 1000 ms.
  EXPECT_EQ(clock_.sleptMs, 5 * std::uint64_t{cvca::platform::kHeldTargetTries - 1} * cvca::platform::kHeldTargetRetryMs);
  CXml backup;
  // local.old holds the file as it was before the updater save, the last one: the engine already
  // reads 1 there, and the updater is not yet present.
  ASSERT_EQ(backup.Load(cvca::Utf8ToUtf16((Root() / "local.old").string()).c_str(), 0), 1);
  EXPECT_EQ(Take(backup.Get(kBriscaKey)), "1");
  EXPECT_EQ(Take(backup.Get(kUpdaterKey)), "<none>");
  // No scratch file is left under Root() after the in-place writes.
  EXPECT_EQ(cvca::fakes::ScratchFiles(Root()), std::vector<std::string>{});
}

// --- the older local.xml ---------------------------------------------------------

constexpr char kLegacyLocal[] =
    "<agent>\r\n"
    "  <directory><base>C:\\Program Files\\Corvane\\Shield 2.9</base></directory>\r\n"
    "  <uuid>u-legacy</uuid>\r\n"
    "  <client_prvkey>MIIB+key/with&lt;odd&gt;bytes</client_prvkey>\r\n"
    "</agent>\r\n"
    "<community><useremail>a@b.c</useremail></community>\r\n";

TEST_F(SetConfig, LegacyLocalIsCopiedRewrittenAndThenLoaded) {
  WriteTree(kGlobal, kPolicy, {});
  // A stale local.v2 that the migration must overwrite.
  WriteFileBytes(Root() / "local.v2", "an older copy");
  WriteFileBytes(LocalFile(), kLegacyLocal);
  const auto old = OldSibling(kGlobal);
  const auto out = Run(install_.string(), old.string(), "0", kGuid);
  // local.v2 gets the legacy bytes unchanged.
  EXPECT_EQ(ReadFileBytes(Root() / "local.v2"), kLegacyLocal);
  EXPECT_EQ(Local("config/agent/uuid"), "u-legacy");
  // The value comes back with its entity text exactly as it stood in the legacy file.
  EXPECT_EQ(Local("config/agent/client_prvkey"), "MIIB+key/with&lt;odd&gt;bytes");
  // Top-level elements beside <agent> also end up under the config root.
  EXPECT_EQ(Local("config/community/useremail"), "a@b.c");
  EXPECT_EQ(Local(kBaseKey), "C:\\Program Files\\Corvane\\Shield 2.9");
  ExpectLines(out.log, {"caSetConfigW: xml found", "caSetConfigW: checking xml version", "this is old xml",
                                     "caSetConfigW: old xml rewritten with a config root\r",
                                     "caSetConfigW: config loading\r", "caSetConfigW: got base directory"});
  // A second run finds the current format and leaves the copy alone.
  WriteFileBytes(Root() / "local.v2", "kept");
  const auto again = Run(install_.string(), old.string(), "0", kGuid);
  // The file is now in the current format, so no migration runs.
  EXPECT_THAT(again.log, Not(Contains("this is old xml")));
  EXPECT_EQ(ReadFileBytes(Root() / "local.v2"), "kept");
}

TEST_F(SetConfig, LegacyLocalHeldByAReaderIsRewrittenInPlaceAfterItsCopy) {
  WriteTree(kGlobal, kPolicy, {});
  WriteFileBytes(LocalFile(), kLegacyLocal);
  files_.Hold(LocalFile());
  const auto out = Fresh("0", kGuid);
  // The copy to local.v2 is made before the held file is rewritten in place.
  EXPECT_EQ(ReadFileBytes(Root() / "local.v2"), kLegacyLocal);
  EXPECT_EQ(Local("config/agent/uuid"), "u-legacy");
  EXPECT_EQ(Local(kAffiliateKey), kGuidUpper);
  // The old-format writer names the file relative to the current directory, which is install_, one
  // level below Root().
  EXPECT_THAT(out.log, Contains("OldXML::SaveFile: .." + std::string(1, cvca::kPathSeparator) +
                                "local.xml is held open by another program: written in place"));
  EXPECT_THAT(out.log, Contains("caSetConfigW: old xml rewritten with a config root\r"));
}

// The disk fills up while the older format is rewritten (the copy to
// local.v2 is the first write, the rewrite the second): the old file stays
// whole where it was, not a torn current-format file.
TEST_F(SetConfig, LegacyRewriteThatCannotBeWrittenLeavesTheOldFileWhole) {
  WriteTree(kGlobal, kPolicy, {});
  WriteFileBytes(LocalFile(), kLegacyLocal);
  // Writes through this fake fail from the second one on, so the copy succeeds and the rewrite
  // fails.
  cvca::fakes::ProgramFileSystem files;
  files.failWriteFrom = 2;
  // Routes all file access through files for the rest of this scope.
  cvca::platform::ScopedOverride<cvca::platform::FileSystem> useFiles(files);
  const auto out = Fresh("0", kGuid);
  EXPECT_EQ(ReadFileBytes(Root() / "local.v2"), kLegacyLocal);
  EXPECT_EQ(ReadFileBytes(LocalFile()), kLegacyLocal);
  EXPECT_THAT(out.log, Contains(HasSubstr("ERROR: OldXML::SaveFile: failed to write ")));
  EXPECT_THAT(out.log, Not(Contains(HasSubstr("rewritten"))));
  // The failed rewrite leaves no scratch file behind.
  EXPECT_EQ(cvca::fakes::ScratchFiles(Root()), std::vector<std::string>{});
}

TEST_F(SetConfig, SingleAgentElementThatLoadsIsOldFormatToo) {
  WriteTree(kGlobal, kPolicy, {});
  // A single <agent> element that loads is enough to count as the old format.
  WriteFileBytes(LocalFile(), "<agent><directory><base>D</base></directory></agent>");
  // The old path equals the install path.
  const auto out = Run(install_.string(), install_.string(), "0", "");
  EXPECT_THAT(out.log, Contains("this is old xml"));
  EXPECT_EQ(ReadFileBytes(Root() / "local.v2"), "<agent><directory><base>D</base></directory></agent>");
  EXPECT_EQ(Local(kBaseKey), "D");
}

TEST_F(SetConfig, LegacyFileWithNothingReadableIsLeftAsItIs) {
  WriteTree(kGlobal, kPolicy, {});
  // The <agent> element is never closed, so the old-format parser finds no end tag and reads
  // nothing.
  const std::string legacy = "<agent><uuid>u</uuid><ui></ui>";
  WriteFileBytes(LocalFile(), legacy);
  const auto out = Fresh("0", kGuid);
  // The copy to local.v2 is made before parsing fails.
  EXPECT_EQ(ReadFileBytes(Root() / "local.v2"), legacy);
  EXPECT_EQ(ReadFileBytes(LocalFile()), legacy);
  ExpectLines(out.log, {"this is old xml", "ERROR: OldXML::ParseTag: could not find end tag: agent"});
  EXPECT_THAT(out.log, Contains(HasSubstr("OldXML::SaveFile: nothing to write")));
}

// What older files hold and the writer once broke on: a raw "&", which made
// the migrated file unloadable (so no later install stored anything), and an
// empty element before the agent's identifier, which hid it. Both migrate
// whole, and the installer's choices are stored, now and at the next install.
TEST_F(SetConfig, LegacyLocalWithAnAmpersandAndAnEmptyElementMigratesWhole) {
  WriteTree(kGlobal, kPolicy, {});
  const std::string legacy =
      "<?xml version=\"1.0\"?>\r\n<agent>\r\n <flag/>\r\n <uuid>u-legacy</uuid>\r\n</agent>\r\n"
      "<community><nick>Ren&Stimpy</nick><useremail>a&amp;b@c.d</useremail></community>\r\n";
  WriteFileBytes(LocalFile(), legacy);
  // The first run migrates. The second must find the current format, load it, and store the same
  // values again.
  for (int install = 0; install < 2; ++install) {
    SCOPED_TRACE(install == 0 ? "the install that migrates" : "a later install");
    const auto out = Fresh("0", kGuid);
    EXPECT_EQ(Local("config/agent/uuid"), "u-legacy");
    // The raw "&" reads back as a literal ampersand.
    EXPECT_EQ(Local("config/community/nick"), "Ren&Stimpy");
    // "&amp;" is decoded once, to a single ampersand.
    EXPECT_EQ(Local("config/community/useremail"), "a&b@c.d");
    EXPECT_EQ(Local(kAffiliateKey), kGuidUpper);
    EXPECT_EQ(Local(kCloudKey), "0");
    EXPECT_EQ(Local(kEventKey), "0");
    EXPECT_EQ(Local(kBriscaKey), "1");
    EXPECT_EQ(Local(kUpdaterKey), "1");
    EXPECT_THAT(out.log, Contains("caSetConfigW: Config saved\r"));
    EXPECT_THAT(out.log, Contains(install == 0 ? "this is old xml" : "caSetConfigW: checking xml version"));
  }
  // Across both runs local.v2 keeps the untouched legacy bytes; the second run does not overwrite
  // them.
  EXPECT_EQ(ReadFileBytes(Root() / "local.v2"), legacy);
}

// A current local.xml cut off inside its first start tag (a crash while the
// agent wrote it) is damaged, not empty: the install stores nothing in it,
// and local.old, the last good copy, stays as it was. So does a file cut
// inside its top-level element, as before.
TEST_F(SetConfig, LocalXmlCutOffKeepsItsBackup) {
  // The last good copy, whose bytes must not change.
  const std::string backup = DocumentText({{"config/agent/uuid", "u-good"}});
  // Files cut inside the first start tag, with and without an XML declaration or a leading blank,
  // and one cut inside the top-level element.
  for (const std::string& torn : {std::string("<config"), std::string("<con"), std::string(" <config version='3"),
                                   std::string("<?xml version=\"1.0\"?>\r\n<config"),
                                   std::string(" <config>\n  <agent>\n   <uuid>u-good</uuid>\n")}) {
    SCOPED_TRACE(torn);
    // Each case begins from a freshly written tree, and then the torn file replaces local.xml.
    WriteTree(kGlobal, kPolicy, {});
    WriteFileBytes(LocalFile(), torn);
    WriteFileBytes(Root() / "local.old", backup);
    const auto out = Fresh("0", kGuid);
    EXPECT_EQ(ReadFileBytes(LocalFile()), torn);
    EXPECT_EQ(ReadFileBytes(Root() / "local.old"), backup);
    EXPECT_FALSE(Exists(Root() / "local.v2")) << "a damaged current file is no older one";
    EXPECT_THAT(out.log, Contains("caSetConfigW: xml has a config root but does not load, left as it is\r"));
    // Nothing can be stored, so adding the affiliate fails.
    EXPECT_THAT(out.log, Contains("ERROR: caSetConfigW: Failed add guid\r"));
    std::filesystem::remove(Root() / "local.old");
  }
}

TEST_F(SetConfig, CurrentFileThatFailsToLoadIsNeverRewritten) {
  WriteTree(kGlobal, kPolicy, {});
  // One file has an end tag that does not match its open element. The other has leading bytes and
  // a comment before an unclosed element. Both have a config root and fail to load.
  for (const std::string& damaged : {std::string("<?xml version=\"1.0\"?>\r\n<config>\r\n <agent>\r\n  <uuid>u</agent>\r\n</config>"),
                                    std::string("\xEF\xBB\xBF<!-- saved --><config><agent></config>")}) {
    WriteFileBytes(LocalFile(), damaged);
    const auto out = Fresh("0", kGuid);
    EXPECT_EQ(ReadFileBytes(LocalFile()), damaged);
    EXPECT_FALSE(Exists(Root() / "local.v2"));
    EXPECT_THAT(out.log, Contains("caSetConfigW: xml has a config root but does not load, left as it is\r"));
    EXPECT_THAT(out.log, Not(Contains("this is old xml")));
  }
}

TEST_F(SetConfig, CurrentFileWithoutTheLegacyBaseIsLeftAlone) {
  WriteTree(kGlobal, kPolicy, {{"config/agent/uuid", "u1"}});
  const std::string before = ReadFileBytes(LocalFile());
  const auto out = Fresh("1", "");
  // A current file with no base directory is not taken for the old format.
  EXPECT_THAT(out.log, Not(Contains("this is old xml")));
  EXPECT_FALSE(Exists(Root() / "local.v2"));
}

TEST_F(SetConfig, FailedCopyToV2LeavesTheOldFileAsItIs) {
  WriteTree(kGlobal, kPolicy, {});
  WriteFileBytes(LocalFile(), kLegacyLocal);
  // ForwardingFiles passes each call on to the real file system unless the open hook steps in.
  cvca::fakes::ForwardingFiles files;
  files.open = [&](const std::string& p, cvca::platform::OpenMode m) -> std::unique_ptr<cvca::platform::File> {
    // Only the creation of local.v2 fails. Every other open goes through to the real files.
    if (m != cvca::platform::OpenMode::kCreateNew || p.find("local.v2") == std::string::npos) {
      return files.real.Open(p, m);
    }
    // Sets a disk-full error for this open and returns no file.
    files.Fail(cvca::platform::win_error::kDiskFull);
    return nullptr;
  };
  cvca::platform::ScopedOverride<cvca::platform::FileSystem> useFiles(files);
  const auto out = Fresh("0", kGuid);
  EXPECT_EQ(ReadFileBytes(LocalFile()), kLegacyLocal);
  // The copy's path begins with "..", relative to install_.
  EXPECT_THAT(out.log, Contains(HasSubstr("ERROR: caSetConfigW: failed to copy ..")));
  EXPECT_THAT(out.log, Not(Contains(HasSubstr("rewritten"))));
}

TEST_F(SetConfig, MissingLocalIsReportedAndNothingIsCreated) {
  WriteTree(kGlobal, kPolicy, {});
  std::filesystem::remove(LocalFile());
  const auto out = Fresh("0", kGuid);
  EXPECT_THAT(out.log, Contains("caSetConfigW: local not found"));
  // The export does not create a new local.xml.
  EXPECT_FALSE(Exists(LocalFile()));
}

// --- caCleanUpConfig -------------------------------------------------------------

class CleanUpConfig : public SetConfig {
 protected:
  // Calls the cleanup export with the path or a null pointer, and requires it to return 0 in every
  // case. Returns only this call's log lines.
  std::vector<std::string> Clean(const Text& install) {
    TakeLog();
    const auto wide = install ? std::optional<std::u16string>(cvca::Utf8ToUtf16(*install)) : std::nullopt;
    EXPECT_EQ(caCleanUpConfig(wide ? reinterpret_cast<const cvca::ExportChar*>(wide->c_str()) : nullptr), 0);
    return Messages(TakeLog());
  }
};

TEST_F(CleanUpConfig, RemovesTheIdentityFromLocalXml) {
  WriteTree(kGlobal, kPolicy, {});
  CXml local;
  // Parses the text with CXml and writes its serialized form as local.xml. The file holds two
  // useremail elements, one element for each other identity key, and a nick that must stay.
  ASSERT_EQ(local.Parse("<config><community><useremail>a@b</useremail><useremail>c@d</useremail>"
                        "<user_identifier>42</user_identifier><ws_authenticator>tok</ws_authenticator>"
                        "<nick>n</nick></community></config>"),
            1);
  WriteFileBytes(LocalFile(), local.Text());
  const auto log = Clean(install_.string());
  // Both useremail elements are gone.
  EXPECT_EQ(Local("config/community/useremail"), "<none>");
  EXPECT_EQ(Local("config/community/user_identifier"), "<none>");
  EXPECT_EQ(Local("config/community/ws_authenticator"), "<none>");
  EXPECT_EQ(Local("config/community/nick"), "n");
  // Only useremail logs "cleaned up", though all three keys were removed.
  EXPECT_THAT(log, ElementsAre("caCleanUpConfig: setting current directory " + install_.string() + "\r",
                               "caCleanUpConfig: cleaning up useremail", "caCleanUpConfig: cleaned up useremail",
                               "caCleanUpConfig: cleaning up user_identifier",
                               "caCleanUpConfig: cleaning up ws_authenticator"));
  // The cleanup leaves the process in the install directory.
  EXPECT_EQ(std::filesystem::current_path(), install_);
}

TEST_F(CleanUpConfig, WithoutTheKeysTheFileIsStillSavedOnce) {
  WriteTree(kGlobal, kPolicy, {{"config/agent/uuid", "u"}});
  const auto log = Clean(install_.string());
  // With none of the keys present, each key still logs its "cleaning up" line, and none logs
  // "cleaned up".
  EXPECT_THAT(log, ElementsAre(HasSubstr("setting current directory"), "caCleanUpConfig: cleaning up useremail",
                               "caCleanUpConfig: cleaning up user_identifier",
                               "caCleanUpConfig: cleaning up ws_authenticator"));
  // local.old exists, which shows the file was saved even though nothing was removed.
  EXPECT_TRUE(Exists(Root() / "local.old"));
  EXPECT_EQ(Local("config/agent/uuid"), "u");
}

TEST_F(CleanUpConfig, GlobalValueIsReportedButStays) {
  Keys global = kGlobal;
  // useremail appears only in global.xml.
  global.emplace_back("config/community/useremail", "g@h");
  WriteTree(global, kPolicy, {});
  const auto log = Clean(install_.string());
  // "cleaned up" is logged even though the value lives in global.xml and stays there.
  ExpectLines(log, {"caCleanUpConfig: cleaning up useremail", "caCleanUpConfig: cleaned up useremail"});
  Config config;
  // Loading the configuration again still shows the global value.
  ASSERT_EQ(config.LoadDefault(), 1);
  EXPECT_EQ(Take(config.Get("config/community/useremail")), "g@h");
}

TEST_F(CleanUpConfig, UnusableDirectoryOrConfigurationDoesNothing) {
  WriteTree(kGlobal, kPolicy, {{"config/community/useremail", "a@b"}});
  // A missing directory and a null path each log one line and stop.
  EXPECT_EQ(Clean((dir_.path() / "missing").string()).size(), 1u);
  EXPECT_EQ(Clean(std::nullopt).size(), 1u);
  // Without policy.xml the configuration does not load, so no key is cleaned.
  std::filesystem::remove(Root() / "policy.xml");
  const auto log = Clean(install_.string());
  EXPECT_THAT(log, Not(Contains(HasSubstr("cleaning up"))));
  EXPECT_EQ(Local("config/community/useremail"), "a@b");
}

TEST_F(CleanUpConfig, RefusedSaveIsReported) {
  WriteTree(kGlobal, kPolicy, {});
  // The global mutex that the save needs is held elsewhere, so Config::Save refuses.
  lock_.heldElsewhere = true;
  const auto log = Clean(install_.string());
  EXPECT_THAT(log, Contains(HasSubstr("ERROR: Config::Save unable to get global mutex")));
  EXPECT_THAT(log, Contains("ERROR: caCleanUpConfig: Failed save config\r"));
}

TEST_F(CleanUpConfig, AccessListThatCannotBeWrittenIsNotAFailedSave) {
  WriteTree(kGlobal, kPolicy, {{"config/community/useremail", "a@b"}});
  // Writing the access list of the rewritten file fails with access denied.
  files_.rewriteAccessError = cvca::platform::win_error::kAccessDenied;
  const auto log = Clean(install_.string());
  EXPECT_EQ(Local("config/community/useremail"), "<none>");
  // The failed SetNamedSecurityInfo call is logged, yet the value is gone and the save counts as
  // done.
  EXPECT_THAT(log, Contains(HasSubstr("ERROR: Util::DaclSetAuthenticatedUsers: SetNamedSecurityInfo failed : 5 : ")));
  EXPECT_THAT(log, Not(Contains(HasSubstr("Failed save config"))));
  // An access list that cannot even be made is a failed save.
  security_.grantFailsAt = cvca::platform::ConfigSecurity::GrantStep::kMergeEntries;
  // Puts the key back for the second run.
  WriteLocal({{"config/community/useremail", "a@b"}});
  EXPECT_THAT(Clean(install_.string()), Contains("ERROR: caCleanUpConfig: Failed save config\r"));
  // The value is removed even though the save is reported as failed.
  EXPECT_EQ(Local("config/community/useremail"), "<none>");
}

TEST(ParseDecimal, ReadsAsTheRuntimeDoes) {
  using cvca::actions::ParseDecimal;
  EXPECT_EQ(ParseDecimal(u"12"), 12);
  // Leading whitespace includes CR, LF, VT and FF. Leading zeros are read, and the text after the
  // digits is ignored.
  EXPECT_EQ(ParseDecimal(u"\r\n\v\f -0012abc"), -12);
  // A blank between the sign and the digit stops the read at the sign, which gives 0.
  EXPECT_EQ(ParseDecimal(u"- 5"), 0);
  EXPECT_EQ(ParseDecimal(u"2147483647"), 2147483647);
  // The lowest int is written as -2147483647 - 1 because the literal 2147483648 does not fit in
  // int.
  EXPECT_EQ(ParseDecimal(u"-2147483648"), -2147483647 - 1);
  EXPECT_EQ(ParseDecimal(u"\x0661"), 0);  // only ASCII digits
  // A null pointer reads as 0.
  EXPECT_EQ(ParseDecimal(nullptr), 0);
}

}  // namespace
