/*
 * Tests the Config store on the fixture's install tree and fakes. It checks the virtual slot order
 * of IConfig and what construction decides: whether the program is a restricted writer, and one
 * machine-wide lock per process. It checks how global.xml, policy.xml and local.xml load and
 * combine, and how policy flags limit local reads and writes. Write tests follow the local
 * document through save: backup, lock and retry limit, the access-rule step, and merging with
 * other stores' writes. TakeLog also clears the log, so each check sees only its own step's lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "config_fixture.h"
#include "cvca/build_config.h"
#include "fakes/slot_of.h"

namespace {

using cvca::fakes::SlotOf;
using ::testing::HasSubstr;
using ::testing::Not;
using cvca::fakes::ReadFileBytes;
using cvca::fakes::WriteFileBytes;
using cvca::fakes::ConfigTest;
using cvca::fakes::Keys;

// Pins each virtual function of IConfig to its index; inserting or reordering a declaration shifts
// every later index and fails here.
TEST(IConfigSlots, FunctionsSitInTheirSlots) {
  EXPECT_EQ(SlotOf(&IConfig::Get), 0);
  EXPECT_EQ(SlotOf(&IConfig::GetLocal), 1);
  EXPECT_EQ(SlotOf(&IConfig::GetPolicyOrGlobal), 2);
  EXPECT_EQ(SlotOf(&IConfig::GetPolicyOrGlobalW), 3);
  EXPECT_EQ(SlotOf(&IConfig::GetPolicyOrGlobalDword), 4);
  EXPECT_EQ(SlotOf(&IConfig::GetMany), 5);
  EXPECT_EQ(SlotOf(&IConfig::GetManyW), 6);
  EXPECT_EQ(SlotOf(&IConfig::GetVersion), 7);
  EXPECT_EQ(SlotOf(&IConfig::GetTag), 8);
  EXPECT_EQ(SlotOf(&IConfig::SetTag), 9);
  EXPECT_EQ(SlotOf(&IConfig::Free), 10);
  EXPECT_EQ(SlotOf(&IConfig::FreeW), 11);
  EXPECT_EQ(SlotOf(&IConfig::FreeMany), 12);
  EXPECT_EQ(SlotOf(&IConfig::FreeManyW), 13);
  EXPECT_EQ(SlotOf(&IConfig::AddMany), 14);
  EXPECT_EQ(SlotOf(&IConfig::AddManyW), 15);
  EXPECT_EQ(SlotOf(&IConfig::GetDword), 16);
  // The casts pick each Delete overload by its signature: first the one with a value, then the one
  // without.
  EXPECT_EQ(SlotOf(static_cast<std::int32_t (IConfig::*)(const char*, const char*, std::int32_t)>(&IConfig::Delete)), 17);
  EXPECT_EQ(SlotOf(static_cast<std::int32_t (IConfig::*)(const char*, std::int32_t)>(&IConfig::Delete)), 18);
  EXPECT_EQ(SlotOf(&IConfig::DeleteW), 19);
  EXPECT_EQ(SlotOf(&IConfig::GetW), 20);
  EXPECT_EQ(SlotOf(&IConfig::Add), 21);
  EXPECT_EQ(SlotOf(&IConfig::AddW), 22);
  EXPECT_EQ(SlotOf(&IConfig::AddDword), 23);
  EXPECT_EQ(SlotOf(&IConfig::Set), 24);
  EXPECT_EQ(SlotOf(&IConfig::SetW), 25);
  EXPECT_EQ(SlotOf(&IConfig::SetDword), 26);
  EXPECT_EQ(SlotOf(&IConfig::Load), 27);
  EXPECT_EQ(SlotOf(&IConfig::LoadDefault), 28);
  EXPECT_EQ(SlotOf(&IConfig::ReLoad), 29);
  EXPECT_EQ(SlotOf(&IConfig::Save), 30);
  EXPECT_EQ(SlotOf(&IConfig::HasValue), 31);
  EXPECT_EQ(SlotOf(&IConfig::IsEventUploadEnabled), 32);
  EXPECT_EQ(SlotOf(&IConfig::GetScanSettings), 33);
}

// --- construction ------------------------------------------------------------

TEST_F(ConfigTest, TrayProgramIsTheOnlyRestrictedWriter) {
  // Each program path, whether the store may write without the policy limit, and whether
  // construction logs the module line.
  struct Case {
    std::optional<std::string> program;
    bool unrestricted;
    bool logsModuleLine;
  } cases[] = {
      {"/opt/corvane/shield/setup.exe", true, false},
      {"/opt/corvane/shield/cvtray.exe", false, false},
      {"/opt/corvane/shield/CVTRAY.EXE", true, false},  // the search is case-sensitive
      {std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    // Set before constructing, because the constructor is where the program path is read.
    files_.program = c.program;
    // Clears earlier cases' lines so only this construction's log is checked.
    TakeLog();
    Config config;
    EXPECT_EQ(config.WritesUnrestricted(), c.unrestricted) << c.program.value_or("<none>");
    // A program path that cannot be obtained is logged, and the store stays unrestricted.
    EXPECT_EQ(TakeLog().find("unable to get module moduleName") != std::string::npos, c.logsModuleLine);
  }
}

// Lock creation is shared by all objects: the first Config creates it, nested ones reuse the
// process's handle, and it is closed only when LiveCount drops to 0.
TEST_F(ConfigTest, FirstObjectMakesTheMachineLockAndTheLastClosesIt) {
  {
    Config first;
    EXPECT_EQ(lock_.creates, 1);
    EXPECT_TRUE(lock_.lastMayCreate) << "the token holds SeCreateGlobalPrivilege";
    EXPECT_EQ(lock_.lastName, u"Global\\CorvaneConfigMutex");
    // Name and access descriptor are passed verbatim; changing either changes which lock the
    // processes meet and who may open it.
    EXPECT_EQ(lock_.lastSddl, u"D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GRGWGX;;;AU)(A;OICI;GA;;;BA)");
    {
      Config second;
      EXPECT_EQ(lock_.creates, 1) << "one handle for the process";
    }
    EXPECT_EQ(lock_.closes, 0);
    EXPECT_EQ(Config::LiveCount(), 1);
  }
  EXPECT_EQ(lock_.closes, 1);
  EXPECT_EQ(Config::LiveCount(), 0);

  // A token holding only SeChangeNotifyPrivilege lacks the create privilege, so the lock is
  // requested with creation off.
  security_.privileges = {{{23, 0}, u"SeChangeNotifyPrivilege"}};
  Config unprivileged;
  EXPECT_FALSE(lock_.lastMayCreate) << "without the privilege the lock is only opened";
}

// --- loading and precedence --------------------------------------------------

class PrecedenceTest : public ConfigTest {
 protected:
  // config/a/all is in all three files, pg in global and policy, g only in global, l only in
  // local; the n values 3, 2, 1 show which file answered a number read, and config/l/all appears
  // twice in local for GetMany.
  void SetUp() override {
    WriteTree({{"config/a/all", "global"}, {"config/a/pg", "global"}, {"config/a/g", "global"}, {"config/n/all", "3"},
               {"config/n/g", "1"}, {"config/l/all", "g1"}},
              {{"config/a/all", "policy"}, {"config/a/pg", "policy"}, {"config/n/all", "2"}},
              {{"config/a/all", "local"}, {"config/a/l", "local"}, {"config/n/all", "1"}, {"config/l/all", "l1"},
               {"config/l/all", "l2"}});
  }
};

TEST_F(PrecedenceTest, LocalThenPolicyThenGlobal) {
  Config config;
  ASSERT_EQ(config.LoadDefault(), 1) << TakeLog();
  struct Case {
    const char* path;
    const char* get;
    const char* policyOrGlobal;
    const char* local;
  } cases[] = {
      {"config/a/all", "local", "policy", "local"},
      {"config/a/pg", "policy", "policy", "<none>"},
      {"config/a/g", "global", "global", "<none>"},
      {"config/a/l", "local", "<none>", "local"},
      {"config/a/nowhere", "<none>", "<none>", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Take(config.Get(c.path)), c.get);
    EXPECT_EQ(TakeW(config.GetW(c.path)), c.get);
    EXPECT_EQ(Take(config.GetPolicyOrGlobal(c.path)), c.policyOrGlobal);
    EXPECT_EQ(TakeW(config.GetPolicyOrGlobalW(c.path)), c.policyOrGlobal);
    EXPECT_EQ(Take(config.GetLocal(c.path)), c.local);
    EXPECT_EQ(config.HasValue(c.path), std::string(c.get) != "<none>" ? 1 : 0);
  }
  // GetDword takes local's 1 over policy's 2 and global's 3; a missing key gives -1.
  EXPECT_EQ(config.GetDword("config/n/all"), 1);
  EXPECT_EQ(config.GetDword("config/n/g"), 1);
  EXPECT_EQ(config.GetDword("config/n/nowhere"), -1);
  EXPECT_EQ(config.GetPolicyOrGlobalDword("config/n/all"), 2);
  EXPECT_EQ(config.GetPolicyOrGlobalDword("config/n/nowhere"), -1);

  // Local's two values come in document order, end with nullptr, and hide global's g1; FreeMany
  // releases the array. A key with no value gives nullptr, not an empty array.
  char** many = config.GetMany("config/l/all");
  ASSERT_NE(many, nullptr);
  EXPECT_STREQ(many[0], "l1");
  EXPECT_STREQ(many[1], "l2");
  EXPECT_EQ(many[2], nullptr);
  config.FreeMany(many);
  char16_t** manyW = config.GetManyW("config/l/all");
  ASSERT_NE(manyW, nullptr);
  EXPECT_EQ(std::u16string(manyW[1]), u"l2");
  config.FreeManyW(manyW);
  EXPECT_EQ(config.GetMany("config/l/nowhere"), nullptr);
}

TEST_F(PrecedenceTest, PolicyCanForbidLocalReadsButOnlyWithOne) {
  // Only the value 1 forbids local reads; 2 and 0 leave them allowed. This policy has no
  // config/a/all or config/n/all, so forbidden reads fall through to global: the string global and
  // the number 3.
  for (const char* value : {"1", "2", "0"}) {
    SCOPED_TRACE(value);
    WritePolicy({{"config/a/pg", "policy"}, {"config/nimbo/endpoint/policy/disallowlocalread", value}});
    Config config;
    ASSERT_EQ(config.LoadDefault(), 1) << TakeLog();
    const bool forbidden = std::string(value) == "1";
    EXPECT_EQ(config.LocalReadAllowed(), !forbidden);
    EXPECT_EQ(Take(config.Get("config/a/all")), forbidden ? "global" : "local");
    EXPECT_EQ(config.HasValue("config/a/l"), forbidden ? 0 : 1);
    EXPECT_EQ(config.GetDword("config/n/all"), forbidden ? 3 : 1);
    EXPECT_EQ(Take(config.GetLocal("config/a/all")), "local") << "GetLocal ignores the restriction";
  }
}

// Once a policy forbade local reads, a forced reload of a policy without the flag does not lift
// the ban.
TEST_F(PrecedenceTest, RestrictionOutlivesAReloadWithoutIt) {
  WritePolicy({{"config/nimbo/endpoint/policy/disallowlocalread", "1"}});
  Config config;
  ASSERT_EQ(config.LoadDefault(), 1);
  WritePolicy({{"config/a/pg", "policy"}});
  ASSERT_EQ(config.ReLoad(1), 1);
  EXPECT_FALSE(config.LocalReadAllowed());
  EXPECT_EQ(Take(config.Get("config/a/all")), "global");
}

TEST_F(PrecedenceTest, TagIsTheOwners) {
  Config config;
  // The tag is only stored for its owner: 0 before any SetTag, then whatever was set, negatives
  // included.
  EXPECT_EQ(config.GetTag(), 0);
  config.SetTag(-7);
  EXPECT_EQ(config.GetTag(), -7);
}

// global.xml is opened relative to the current directory, so moving it to the install's parent
// makes the load fail; the log must show the failed load, the failed check, the abort and the
// final error in that order.
TEST_F(ConfigTest, WrongCurrentDirectoryFailsWithTheLinesInOrder) {
  WriteTree({}, {}, {});
  cwd_.emplace(Root());
  Config config;
  EXPECT_EQ(config.LoadDefault(), 0);
  const std::string log = TakeLog();
  const auto at = [&](const char* text) { return log.find(text); };
  ASSERT_NE(at("CXml::Load: of global.xml failed with error -1"), std::string::npos) << log;
  ASSERT_NE(at("failed to Verify (global.xml)"), std::string::npos) << log;
  EXPECT_LT(at("CXml::Load: of global.xml"), at("failed to Verify (global.xml)"));
  EXPECT_LT(at("failed to Verify (global.xml)"), at("Config::LoadVerifyAndGetIfc aborting"));
  EXPECT_LT(at("Config::LoadVerifyAndGetIfc aborting"), at("Config::Load error: failed to load"));
  // After a failed load GetDword returns 0, unlike the -1 a loaded store gives for a missing key.
  EXPECT_EQ(config.GetDword("config/x"), 0) << "the untouched start value";
  EXPECT_EQ(Take(config.Get("config/x")), "<none>");
}

TEST_F(ConfigTest, EachMissingOrBadFileFailsTheWholeLoad) {
  // policy.xml and local.xml are named one level above the install directory with the platform's
  // separator, and the log quotes them that way.
  const std::string policyName = std::string("..") + cvca::kPathSeparator + "policy.xml";
  const std::string localName = std::string("..") + cvca::kPathSeparator + "local.xml";
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string line;
  } cases[] = {
      {"missing policy", [this] { std::filesystem::remove(Root() / "policy.xml"); },
       "failed to Verify (" + policyName + ")"},
      {"missing local", [this] { std::filesystem::remove(LocalFile()); }, "failed to load (" + localName + ")"},
      {"unsigned policy",
       [this] {
         // An unsigned document fails verification even though its text is valid XML.
         WriteFileBytes(Root() / "policy.xml", cvca::fakes::DocumentText({{"config/nimbo/policy_enabled", "1"}}));
       },
       "failed to Verify (" + policyName + ")"},
      {"unsigned global",
       [this] { WriteFileBytes(install_ / "global.xml", cvca::fakes::DocumentText({{"config/a", "1"}})); },
       "failed to Verify (global.xml)"},
      {"tampered global",
       [this] {
         std::string text = ReadFileBytes(install_ / "global.xml");
         // Changing the signed value g to G breaks the signature without breaking the XML.
         text.replace(text.find(">g<"), 3, ">G<");
         WriteFileBytes(install_ / "global.xml", text);
       },
       "failed to Verify (global.xml)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree is rewritten in every case so a spoiled file never carries into the next one.
    WriteTree({{"config/a", "g"}}, {{"config/b", "p"}}, {{"config/c", "l"}});
    c.spoil();
    TakeLog();
    Config config;
    EXPECT_EQ(config.LoadDefault(), 0);
    const std::string log = TakeLog();
    EXPECT_THAT(log, HasSubstr(c.line));
    EXPECT_THAT(log, HasSubstr("Config::LoadVerifyAndGetIfc aborting"));
    EXPECT_THAT(log, HasSubstr("Config::Load error: failed to load"));
    // A load that fails on one file keeps none of the others either.
    EXPECT_EQ(Take(config.Get("config/a")), "<none>") << "no document stays";
    EXPECT_EQ(Take(config.GetLocal("config/c")), "<none>");
  }
}

TEST_F(ConfigTest, DocumentsNotAskedForAreNotLoaded) {
  WriteGlobal({{"config/a", "g"}});
  Config config;
  // Null names skip policy and local; with no local document writes have nowhere to go, so Add
  // returns 0.
  EXPECT_EQ(config.Load(u"global.xml", nullptr, nullptr), 1) << TakeLog();
  EXPECT_EQ(Take(config.Get("config/a")), "g");
  EXPECT_EQ(config.Add("config/x", "1", 0), 0) << "no local document to write";
}

TEST_F(ConfigTest, SecondLoadSaysSoAndReplacesTheDocuments) {
  WriteTree({{"config/a", "g1"}}, {}, {{"config/l", "l1"}});
  Config config;
  ASSERT_EQ(config.LoadDefault(), 1);
  EXPECT_THAT(TakeLog(), Not(HasSubstr("already invoked")));
  WriteTree({{"config/a", "g2"}}, {}, {{"config/l", "l2"}});
  ASSERT_EQ(config.LoadDefault(), 1);
  // A second load logs that it ran before, with the global document's address, then puts the new
  // files in place of the old.
  EXPECT_THAT(TakeLog(), HasSubstr("Config::Load already invoked load [m_pGlobal: 0x"));
  EXPECT_EQ(Take(config.Get("config/a")), "g2");
  EXPECT_EQ(Take(config.Get("config/l")), "l2");
  // The first documents are released: the leak checker of the sanitize
  // build fails this test otherwise.
}

TEST_F(ConfigTest, ReloadOnlyWhenForcedAndKeepsTheOldDocumentsOnFailure) {
  WriteTree({{"config/a", "g1"}}, {}, {{"config/l", "l1"}});
  Config config;
  ASSERT_EQ(config.LoadDefault(), 1);
  WriteTree({{"config/a", "g2"}}, {{"config/nimbo/endpoint/policy/disallowlocalwrite", "1"}}, {{"config/l", "l2"}});
  // ReLoad(0) reports success without reading anything; only ReLoad(1) reads the files again and
  // applies the policy flags afresh.
  EXPECT_EQ(config.ReLoad(0), 1);
  EXPECT_EQ(Take(config.Get("config/l")), "l1") << "reads never read a file again on their own";
  EXPECT_EQ(config.ReLoad(1), 1);
  EXPECT_EQ(Take(config.Get("config/a")), "g2");
  EXPECT_EQ(Take(config.Get("config/l")), "l2");
  EXPECT_FALSE(config.LocalWriteAllowed()) << "restrictions applied again";

  std::filesystem::remove(LocalFile());
  TakeLog();
  // A forced reload that fails returns 0 and keeps the documents from before.
  EXPECT_EQ(config.ReLoad(1), 0);
  EXPECT_THAT(TakeLog(), HasSubstr("Config::ReLoad error: failed to load"));
  EXPECT_EQ(Take(config.Get("config/l")), "l2") << "the old documents stay";
}

// --- writes -------------------------------------------------------------------

TEST_F(ConfigTest, WritesWithAndWithoutSave) {
  WriteTree({{"config/g", "1"}}, {}, {{"config/agent/uuid", "U1"}});
  const std::string before = ReadFileBytes(LocalFile());
  Config config;
  ASSERT_EQ(config.LoadDefault(), 1);

  // A write with save 0 changes only the document in memory; the file waits for a saving write.
  EXPECT_EQ(config.Set("config/agent/uuid", "U2", 0), 1);
  EXPECT_EQ(ReadFileBytes(LocalFile()), before) << "no save, no file change";
  EXPECT_EQ(Take(config.Get("config/agent/uuid")), "U2");

  // This saving write stores the whole local document, the unsaved U2 included. It keeps the
  // previous file as local.old, leaves the access list alone and gives the lock back.
  EXPECT_EQ(config.AddDword("config/agent/n", 42, 1), 1);
  EXPECT_EQ(LocalValue("config/agent/uuid"), "U2") << "the whole local document is written";
  EXPECT_EQ(LocalValue("config/agent/n"), "42");
  EXPECT_EQ(ReadFileBytes(Root() / "local.old"), before) << "the previous file is kept";
  EXPECT_EQ(security_.grants, 0) << "writes leave the access list alone";
  EXPECT_FALSE(lock_.taken) << "machine-wide lock given back";

  // Each write form with save 1 must reach the file: wide text is stored as UTF-8, the DWORD as
  // unsigned decimal, and the list forms are checked by their first item.
  struct Case {
    const char* name;
    std::function<std::int32_t(Config&)> write;
    const char* path;
    const char* expected;
  } cases[] = {
      {"Add", [](Config& c) { return c.Add("config/w/add", "a", 1); }, "config/w/add", "a"},
      {"AddW", [](Config& c) { return c.AddW("config/w/addw", u"\u00e9", 1); }, "config/w/addw", "\xc3\xa9"},
      {"AddDword", [](Config& c) { return c.AddDword("config/w/dw", 4294967295u, 1); }, "config/w/dw", "4294967295"},
      {"AddMany",
       [](Config& c) {
         const char* items[] = {"m1", "m2", nullptr};
         return c.AddMany("config/w/many", items, 1);
       },
       "config/w/many", "m1"},
      {"AddManyW",
       [](Config& c) {
         const char16_t* items[] = {u"w1", nullptr};
         return c.AddManyW("config/w/manyw", items, 1);
       },
       "config/w/manyw", "w1"},
      {"SetW", [](Config& c) { return c.SetW("config/agent/uuid", u"U3", 1); }, "config/agent/uuid", "U3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config& target = config;
    EXPECT_EQ(c.write(target), 1) << TakeLog();
    EXPECT_EQ(LocalValue(c.path), c.expected);
  }
  // Values from global stay readable through the store but never get copied into local.xml.
  EXPECT_EQ(Take(config.Get("config/g")), "1");
  EXPECT_EQ(LocalValue("config/g"), "<none>") << "only the local document is written";
}

TEST_F(ConfigTest, DeleteCountsWithoutSaveAndReportsTheWriteWithSave) {
  // x holds a, b, c; y holds a, b, a, so a delete by value meets a duplicate.
  WriteTree({}, {}, {{"config/x/item", "a"}, {"config/x/item", "b"}, {"config/x/item", "c"}, {"config/y/item", "a"},
                     {"config/y/item", "b"}, {"config/y/item", "a"}});
  Config config;
  ASSERT_EQ(config.LoadDefault(), 1);
  // Without save, Delete returns how many entries it removed, here all 3.
  EXPECT_EQ(config.Delete("config/x/item", 0), 3);
  EXPECT_EQ(LocalValue("config/x/item"), "a") << "not saved";
  // With save the result is the save's outcome, 1, not the count: both a entries of y are gone,
  // leaving b.
  EXPECT_EQ(config.Delete("config/y/item", "a", 1), 1) << "written";
  EXPECT_EQ(LocalValue("config/y/item"), "b");
  // Saving writes the whole document, so the earlier unsaved delete of x reaches the file too.
  EXPECT_EQ(LocalValue("config/x/item"), "<none>") << "the unsaved delete went with it";
  EXPECT_EQ(config.DeleteW("config/y/item", u"b", 0), 1);

  // Nothing to delete: nothing is written, not even the backup.
  std::filesystem::remove(Root() / "local.old");
  // local.old was removed, so its absence afterwards shows no backup was made.
  const std::string before = ReadFileBytes(LocalFile());
  // Deletes that match nothing return 0 and skip the save entirely, even with save 1.
  EXPECT_EQ(config.Delete("config/none", 1), 0);
  EXPECT_EQ(config.Delete("config/y/item", "zzz", 1), 0);
  EXPECT_EQ(ReadFileBytes(LocalFile()), before);
  EXPECT_FALSE(std::filesystem::exists(Root() / "local.old"));
}

TEST_F(ConfigTest, WithoutLocalDocumentWritesAreRefusedAndNothingIsWritten) {
  WriteGlobal({{"config/a", "g"}});
  Config unloaded;
  // A store never loaded refuses: the Delete forms give -1, Add and SetDword 0, while Save(1)
  // returns 1 because there is nothing to write; no file appears and the lock is never taken.
  EXPECT_EQ(unloaded.Delete("config/a", 1), -1);
  EXPECT_EQ(unloaded.Delete("config/a", "g", 1), -1);
  EXPECT_EQ(unloaded.DeleteW("config/a", u"g", 1), -1);
  EXPECT_EQ(unloaded.Add("config/a", "x", 1), 0);
  EXPECT_EQ(unloaded.SetDword("config/a", 1, 1), 0);
  EXPECT_EQ(unloaded.Save(1), 1) << "nothing to save";
  EXPECT_FALSE(std::filesystem::exists(LocalFile()));
  EXPECT_FALSE(lock_.taken);
}

TEST_F(ConfigTest, EveryWriteGivesUpAfterAHundredTriesWithItsOwnLine) {
  WriteTree({}, {}, {{"config/x", "1"}});
  Config config;
  ASSERT_EQ(config.LoadDefault(), 1);
  const std::string before = ReadFileBytes(LocalFile());
  // The fake lock now counts as taken by another process, so every write uses up all its tries.
  lock_.heldElsewhere = true;
  struct Case {
    const char* line;
    std::int32_t refusal;
    std::function<std::int32_t(Config&)> write;
  } cases[] = {
      {"Config::Add unable to get global mutex", 0, [](Config& c) { return c.Add("config/x", "2", 1); }},
      {"Config::AddW unable to get global mutex", 0, [](Config& c) { return c.AddW("config/x", u"2", 1); }},
      {"Config::AddMany unable to get global mutex", 0,
       [](Config& c) {
         const char* items[] = {"2", nullptr};
         return c.AddMany("config/x", items, 1);
       }},
      {"Config::AddManyW unable to get global mutex", 0,
       [](Config& c) {
         const char16_t* items[] = {u"2", nullptr};
         return c.AddManyW("config/x", items, 1);
       }},
      {"Config::AddDword unable to get global mutex", 0, [](Config& c) { return c.AddDword("config/x", 2, 1); }},
      {"Config::Set unable to get global mutex", 0, [](Config& c) { return c.Set("config/x", "2", 1); }},
      {"Config::SetW unable to get global mutex", 0, [](Config& c) { return c.SetW("config/x", u"2", 1); }},
      {"Config::SetDword unable to get global mutex", 0, [](Config& c) { return c.SetDword("config/x", 2, 1); }},
      {"Config::Delete unable to get global mutex", -1, [](Config& c) { return c.Delete("config/x", 1); }},
      {"Config::Delete unable to get global mutex", -1, [](Config& c) { return c.Delete("config/x", "1", 1); }},
      {"Config::DeleteW unable to get global mutex", -1, [](Config& c) { return c.DeleteW("config/x", u"1", 1); }},
  };
  // Counters are reset per case, so the 100 waits and 10000 ms of fake sleep belong to that one
  // call; Delete forms refuse with -1, the others with 0, and each logs its own method's line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TakeLog();
    lock_.waits = 0;
    clock_.sleptMs = 0;
    EXPECT_EQ(c.write(config), c.refusal);
    EXPECT_EQ(lock_.waits, 100);
    EXPECT_EQ(clock_.sleptMs, 100u * 100u);
    const std::string log = TakeLog();
    EXPECT_THAT(log, HasSubstr(c.line));
    EXPECT_THAT(log, Not(HasSubstr("TryAcquireGlobalLock"))) << "a time-out itself says nothing";
  }
  // The refused writes changed neither the document in memory nor the file.
  EXPECT_EQ(Take(config.Get("config/x")), "1") << "nothing changed";
  EXPECT_EQ(ReadFileBytes(LocalFile()), before);

  TakeLog();
  // Save under the same held lock returns 0 and logs both the lock failure and the failed save.
  EXPECT_EQ(config.Save(1), 0);
  const std::string log = TakeLog();
  EXPECT_THAT(log, HasSubstr("Config::Save unable to get global mutex"));
  EXPECT_THAT(log, HasSubstr("Config::Save: failed to save config file"));
}

// disallowlocalwrite binds only the tray program. For it every write and Save(1) is refused before
// the lock is touched. The installer writes normally, though LocalWriteAllowed is false there too.
TEST_F(ConfigTest, TrayWithPolicyWriteBanWritesNothingOthersStillWrite) {
  WriteTree({}, {{"config/nimbo/endpoint/policy/disallowlocalwrite", "1"}}, {{"config/x", "1"}});
  for (const bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "tray" : "installer");
    files_.program = tray ? "/opt/corvane/shield/cvtray.exe" : "/opt/corvane/shield/setup.exe";
    Config config;
    ASSERT_EQ(config.LoadDefault(), 1);
    EXPECT_FALSE(config.LocalWriteAllowed());
    TakeLog();
    lock_.waits = 0;
    EXPECT_EQ(config.Set("config/x", "2", 1), tray ? 0 : 1);
    EXPECT_EQ(config.AddDword("config/y", 2, 1), tray ? 0 : 1);
    // The tray's refused Delete gives -1, as a Delete refused for the lock does; the installer's
    // delete of config/y returns 1.
    EXPECT_EQ(config.Delete("config/y", 1), tray ? -1 : 1);
    EXPECT_EQ(config.Save(1), tray ? 0 : 1);
    if (tray) {
      EXPECT_EQ(lock_.waits, 0) << "refused before the lock";
      EXPECT_EQ(TakeLog(), "") << "a refusal says nothing";
      EXPECT_EQ(LocalValue("config/x"), "1");
    } else {
      EXPECT_EQ(LocalValue("config/x"), "2");
    }
  }
}

TEST_F(ConfigTest, SaveWritesThenOpensTheFileToAuthenticatedUsers) {
  WriteTree({}, {}, {{"config/x", "1"}});
  Config config;
  ASSERT_EQ(config.LoadDefault(), 1);
  // Save(0) returns 1 yet writes and grants nothing; Save(1) writes the pending change and grants
  // access once.
  ASSERT_EQ(config.Set("config/x", "2", 0), 1);
  EXPECT_EQ(config.Save(0), 1);
  EXPECT_EQ(LocalValue("config/x"), "1") << "save 0 writes nothing";
  EXPECT_EQ(security_.grants, 0);

  EXPECT_EQ(config.Save(1), 1);
  EXPECT_EQ(LocalValue("config/x"), "2");
  EXPECT_EQ(security_.grants, 1);

  // The entry goes on the new file through its handle, before it takes the
  // name; the file is written either way, the result tells whether the new
  // access list could be made. One that cannot be put on the file is only
  // logged. Reading and writing the rules are the file's calls, adding the
  // entry the security interface's.
  using Step = cvca::platform::ConfigSecurity::GrantStep;
  struct Case {
    const char* name;
    std::function<void(cvca::fakes::ProgramFileSystem&, cvca::fakes::FakeConfigSecurity&)> arrange;
    std::int32_t result;
    const char* line;
  } cases[] = {
      {"read", [](auto& f, auto&) { f.getAccessError = 5; }, 0,
       "Util::DaclSetAuthenticatedUsers: GetNamedSecurityInfo failed : 5"},
      {"allocate", [](auto&, auto& s) { s.grantFailsAt = Step::kAllocateSid; }, 0,
       "Util::DaclSetAuthenticatedUsers: LocalAlloc failed"},
      {"sid", [](auto&, auto& s) { s.grantFailsAt = Step::kCreateSid; }, 0,
       "Util::DaclSetAuthenticatedUsers: CreateWellKnownSid failed"},
      {"merge", [](auto&, auto& s) { s.grantFailsAt = Step::kMergeEntries; }, 0,
       "Util::DaclSetAuthenticatedUsers: SetEntriesInAcl failed"},
      {"write", [](auto& f, auto&) { f.rewriteAccessError = 5; }, 1,
       "Util::DaclSetAuthenticatedUsers: SetNamedSecurityInfo failed : 5"},
      {"write short buffer", [](auto& f, auto&) { f.rewriteAccessError = 122; }, 1, nullptr},
  };
  // value grows by one per case, so each LocalValue check proves that this case's save wrote the
  // file, not an earlier one.
  int value = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every fault is cleared before the case sets its own, so exactly one step fails at a time.
    files_.getAccessError = 0;
    files_.rewriteAccessError = 0;
    security_.grantFailsAt = Step::kDone;
    c.arrange(files_, security_);
    ASSERT_EQ(config.SetDword("config/x", static_cast<std::uint32_t>(++value), 0), 1);
    TakeLog();
    // Faults while reading the rules or building the new list give 0, faults putting it on the
    // file give 1, and error 122 logs nothing; none of them counts as a failed save.
    EXPECT_EQ(config.Save(1), c.result);
    EXPECT_EQ(LocalValue("config/x"), std::to_string(value));
    const std::string log = TakeLog();
    if (c.line != nullptr) {
      EXPECT_THAT(log, HasSubstr(c.line));
    }
    EXPECT_THAT(log, Not(HasSubstr("failed to save config file")));
  }
}

TEST_F(ConfigTest, SaveThatCannotWriteSaysSo) {
  WriteTree({}, {}, {{"config/x", "1"}});
  const std::string before = ReadFileBytes(LocalFile());
  // A replacement that would not keep the old file's access rules is not
  // made: users who could write local.xml would lose that right.
  struct Case {
    const char* name;
    // Member pointers choose which fake field a case spoils: a flag for failReplace, an error code
    // for setAccessError, the other left nullptr.
    bool cvca::fakes::ProgramFileSystem::*fail;
    std::uint32_t cvca::fakes::ProgramFileSystem::*error;
    const char* line;
  } cases[] = {
      {"replace", &cvca::fakes::ProgramFileSystem::failReplace, nullptr, "CXml::SaveFile: failed to replace "},
      {"access rules", nullptr, &cvca::fakes::ProgramFileSystem::setAccessError,
       "CXml::SaveFile: the access rules of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    ASSERT_EQ(config.LoadDefault(), 1);
    ASSERT_EQ(config.Set("config/x", "2", 0), 1);
    // Faults are set after load and Set, so only the save meets them.
    if (c.fail != nullptr) files_.*c.fail = true;
    if (c.error != nullptr) files_.*c.error = 5;
    TakeLog();
    EXPECT_EQ(config.Save(1), 0);
    const std::string log = TakeLog();
    EXPECT_THAT(log, HasSubstr(c.line));
    EXPECT_THAT(log, HasSubstr("Config::Save: failed to save config file"));
    // A failed save leaves the old bytes, no scratch files beside them, and the lock released.
    EXPECT_EQ(ReadFileBytes(LocalFile()), before);
    EXPECT_EQ(cvca::fakes::ScratchFiles(Root()), std::vector<std::string>{});
    EXPECT_FALSE(lock_.taken);
    // files_ outlives the loop, so its faults are reset by hand.
    files_.failReplace = false;
    files_.setAccessError = 0;
  }
}

// --- mends --------------------------------------------------------------------

TEST_F(ConfigTest, SavesGoToTheLocalFileReadAtLoadWhereverTheCurrentDirectoryMoves) {
  WriteTree({}, {}, {{"config/x", "mine"}});
  // An older install beside this one, with a local.xml of its own.
  const auto other = dir_.path() / "Old" / "Shield";
  // A second install beside this one has its own local.xml, which must not attract this store's
  // saves.
  std::filesystem::create_directories(other);
  WriteFileBytes(dir_.path() / "Old" / "local.xml", cvca::fakes::DocumentText({{"config/x", "old"}}));

  Config config;
  ASSERT_EQ(config.LoadDefault(), 1);
  // The current directory moves after the load; the path found at load is the one still written.
  cwd_.emplace(other);
  ASSERT_EQ(config.Set("config/x", "new", 1), 1);
  EXPECT_EQ(LocalValue("config/x"), "new");
  // The other install's file keeps its content and gets no backup.
  EXPECT_THAT(ReadFileBytes(dir_.path() / "Old" / "local.xml"), HasSubstr("old"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "Old" / "local.old"));
  ASSERT_EQ(config.Save(1), 1);
  // The access grant also goes to the file read at load.
  EXPECT_EQ(security_.grants, 1);
  EXPECT_EQ(LocalValue("config/x"), "new");
}

TEST_F(ConfigTest, WritesOfTwoStoresToDifferentKeysBothReachTheFile) {
  WriteTree({}, {}, {{"config/base", "0"}});
  Config installer;
  Config tray;
  ASSERT_EQ(installer.LoadDefault(), 1);
  ASSERT_EQ(tray.LoadDefault(), 1);

  // Both stores loaded before either wrote; tray's write reaches the file, but installer's reads
  // still show its own loaded copy.
  ASSERT_EQ(tray.AddDword("config/tray/a", 1, 1), 1);
  EXPECT_EQ(installer.GetDword("config/tray/a"), -1) << "reads keep the document as loaded";
  // installer's saving write first reads the file again and merges its change into it, so tray's
  // key survives, and installer now sees that key as well.
  ASSERT_EQ(installer.AddDword("config/installer/a", 2, 1), 1);
  EXPECT_EQ(LocalValue("config/tray/a"), "1") << "the other store's write is not lost";
  EXPECT_EQ(LocalValue("config/installer/a"), "2");
  EXPECT_EQ(installer.GetDword("config/tray/a"), 1) << "the write read the file again";

  // Unsaved changes survive a reading of the file that someone else wrote.
  ASSERT_EQ(installer.Add("config/installer/b", "pending", 0), 1);
  ASSERT_EQ(installer.Delete("config/base", 0), 1);
  ASSERT_EQ(tray.AddDword("config/tray/b", 3, 1), 1);
  ASSERT_EQ(installer.Save(1), 1);
  EXPECT_EQ(LocalValue("config/installer/b"), "pending");
  EXPECT_EQ(LocalValue("config/tray/b"), "3");
  EXPECT_EQ(LocalValue("config/base"), "<none>");
  EXPECT_EQ(LocalValue("config/tray/a"), "1");

  // A store's own saves do not make it read the file again.
  TakeLog();
  // The last change to the file was installer's own Save, so no read again line may appear.
  ASSERT_EQ(installer.AddDword("config/installer/c", 4, 1), 1);
  EXPECT_THAT(TakeLog(), Not(HasSubstr("read again")));
}

}  // namespace
