/*
 * Tests the values a Config derives from its loaded documents: whether event upload is enabled, a
 * six-byte scan-settings record, and a version string. Each case writes global, policy and local
 * documents through the fixture's WriteTree, loads a fresh Config with LoadDefault and checks the
 * answer. Several tests are tables whose rows name the precedence rule they exercise, so a failing
 * row can be found through its SCOPED_TRACE name.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "config_fixture.h"

namespace {

using cvca::fakes::ConfigTest;
using cvca::fakes::Keys;

// When this key is in the policy document, its value is the answer as is: a "7" there answers 7,
// not 1.
constexpr const char* kPolicyEnabled = "config/nimbo/policy_enabled";
constexpr const char* kUpload = "config/nimbo/upload/event/enabled";

// The table fixes the order of lookup. A policy_enabled key in the policy document ends the
// search. A policy_enabled key in the global document skips local, and the policy upload key then
// the global one decide. Otherwise local upload wins, then policy, then global. Below the policy
// level only the string "1" counts as on, so a global "2" answers 0.
TEST_F(ConfigTest, EventUploadFollowsPolicyThenTheUsersChoiceThenGlobal) {
  struct Case {
    const char* name;
    Keys global, policy, local;
    std::int32_t expected;
  } cases[] = {
      {"policy says 0", {{kUpload, "1"}}, {{kPolicyEnabled, "0"}, {kUpload, "1"}}, {{kUpload, "1"}}, 0},
      {"policy says 1", {{kUpload, "0"}}, {{kPolicyEnabled, "1"}}, {{kUpload, "0"}}, 1},
      {"policy says 7", {}, {{kPolicyEnabled, "7"}}, {}, 7},
      {"global under policy skips local", {{kPolicyEnabled, "1"}}, {}, {{kUpload, "1"}}, 0},
      {"global under policy, policy decides", {{kPolicyEnabled, "1"}, {kUpload, "0"}}, {{kUpload, "1"}}, {{kUpload, "0"}}, 1},
      {"global under policy, global decides", {{kPolicyEnabled, "1"}, {kUpload, "1"}}, {}, {{kUpload, "0"}}, 1},
      {"local wins", {{kUpload, "1"}}, {}, {{kUpload, "0"}}, 0},
      {"local 1", {{kUpload, "0"}}, {}, {{kUpload, "1"}}, 1},
      {"nothing local, policy", {{kUpload, "1"}}, {{kUpload, "0"}}, {}, 0},
      {"nothing local or policy, global", {{kUpload, "1"}}, {}, {}, 1},
      {"global 2 is not 1", {{kUpload, "2"}}, {}, {}, 0},
      {"nothing anywhere", {}, {}, {}, 0},
  };
  // Every row rewrites the whole tree and builds a new Config, so no value carries over from an
  // earlier row.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTree(c.global, c.policy, c.local);
    Config config;
    ASSERT_EQ(config.LoadDefault(), 1) << TakeLog();
    EXPECT_EQ(config.IsEventUploadEnabled(), c.expected);
  }
}

// With a local read ban in policy, local "0" still overrides global "1". A Config loaded without a
// policy document answers 0 even though global says 1.
TEST_F(ConfigTest, EventUploadIgnoresTheLocalReadBanAndAnswersZeroWithoutPolicy) {
  WriteTree({{kUpload, "1"}}, {{"config/nimbo/endpoint/policy/disallowlocalread", "1"}}, {{kUpload, "0"}});
  Config config;
  ASSERT_EQ(config.LoadDefault(), 1);
  EXPECT_EQ(config.IsEventUploadEnabled(), 0) << "local is asked even when reads are banned";
  Config noPolicy;
  // Only the global path is given; the null policy and local paths leave those documents unloaded.
  ASSERT_EQ(noPolicy.Load(u"global.xml", nullptr, nullptr), 1);
  EXPECT_EQ(noPolicy.IsEventUploadEnabled(), 0) << "no policy document answers 0 at once";
}

// Every key of the record at value v.
Keys AllScanKeys(const std::string& v) {
  // Sets all 20 keys that GetScanSettings reads to the same value v, so a row can start from a
  // full set and change or drop one key.
  Keys keys;
  for (const char* key : {"config/agent/scansettings/orlan/enable", "config/agent/scansettings/velda/enable",
                          "config/agent/scansettings/kesto/enable", "config/agent/scansettings/orlan/quarantine",
                          "config/agent/scansettings/velda/quarantine", "config/agent/scansettings/kesto/quarantine",
                          "config/agent/driver/protmode/file", "config/agent/driver/protmode/process",
                          "config/agent/driver/protmode/active", "config/agent/driver/grabmode/active",
                          "config/agent/scansettings/kesto/options/ondemand/scanarchives",
                          "config/agent/scansettings/kesto/options/ondemand/scanpacked",
                          "config/agent/scansettings/kesto/options/ondemand/scanemail",
                          "config/agent/scansettings/kesto/options/ondemand/deepscan",
                          "config/agent/scansettings/kesto/options/manualscan/scanarchives",
                          "config/agent/scansettings/kesto/options/manualscan/scanpacked",
                          "config/agent/scansettings/kesto/options/manualscan/scanemail",
                          "config/agent/scansettings/kesto/options/manualscan/deepscan",
                          "config/agent/scansettings/action/malware", "config/agent/scansettings/action/suspicious"}) {
    keys.emplace_back(key, v);
  }
  return keys;
}

// Takes its copy by value and drops every entry with that key, leaving the caller's list
// unchanged.
Keys Without(Keys keys, const std::string& key) {
  std::erase_if(keys, [&](const auto& k) { return k.first == key; });
  return keys;
}

// Only rewrites entries that already exist; a key not in the list is not added.
Keys With(Keys keys, const std::string& key, const std::string& value) {
  for (auto& k : keys) {
    if (k.first == key) k.second = value;
  }
  return keys;
}

// The rows pin the record bit by bit. Byte 5 holds malware in its low three bits and suspicious in
// the three above, so all "1" gives 0x01 | 0x08 = 0x09. Malware 9 keeps 9 & 7 = 1, and suspicious
// 15 gives 7 << 3 = 0x38. The on/off keys take only the lowest bit, so "2" reads as 0 for them,
// while byte 5 becomes 0x02 | 0x10 = 0x12. A missing key returns CVN_E_CONFIG_MISSING_VALUE. The
// bits already set stay, and later bytes come back 0, never 0xEE.
TEST_F(ConfigTest, ScanSettingsRecordBitForBit) {
  using Record = std::array<unsigned char, 6>;
  struct Case {
    const char* name;
    Keys global;
    Keys local;
    cvca::Status status;
    Record record;
  } cases[] = {
      {"all zero", AllScanKeys("0"), {}, 0, {0x01, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {"all one", AllScanKeys("1"), {}, 0, {0x0F, 0x0F, 0x33, 0x0F, 0x0F, 0x09}},
      {"lowest bit only", AllScanKeys("2"), {}, 0, {0x01, 0x01, 0x00, 0x00, 0x00, 0x12}},
      {"malware 9 keeps three bits", With(AllScanKeys("0"), "config/agent/scansettings/action/malware", "9"), {}, 0,
       {0x01, 0x01, 0x00, 0x00, 0x00, 0x01}},
      {"suspicious 15", With(AllScanKeys("0"), "config/agent/scansettings/action/suspicious", "15"), {}, 0,
       {0x01, 0x01, 0x00, 0x00, 0x00, 0x38}},
      {"local overrides global", AllScanKeys("0"), {{"config/agent/driver/grabmode/active", "1"}}, 0,
       {0x01, 0x01, 0x20, 0x00, 0x00, 0x00}},
      {"suspicious missing", Without(AllScanKeys("1"), "config/agent/scansettings/action/suspicious"), {},
       cvca::CVN_E_CONFIG_MISSING_VALUE, {0x0F, 0x0F, 0x33, 0x0F, 0x0F, 0x01}},
      {"an engine switch missing", Without(AllScanKeys("1"), "config/agent/scansettings/kesto/enable"), {},
       cvca::CVN_E_CONFIG_MISSING_VALUE, {0x07, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTree(c.global, {}, c.local);
    Config config;
    ASSERT_EQ(config.LoadDefault(), 1) << TakeLog();
    Record record;
    // 0xEE marks unwritten bytes, so the expected record proves that each of the six bytes was set
    // by the call.
    record.fill(0xEE);
    EXPECT_EQ(config.GetScanSettings(record.data()), c.status);
    EXPECT_EQ(record, c.record);
  }
}

// Without the global document the call returns CVN_E_CONFIG_NOT_LOADED. For a Config that never
// loaded, the record is also left as it was. Loading only a local document is not enough.
TEST_F(ConfigTest, ScanSettingsNeedTheGlobalDocument) {
  WriteTree(AllScanKeys("1"), {}, {});
  Config unloaded;
  std::array<unsigned char, 6> record;
  record.fill(0xEE);
  EXPECT_EQ(unloaded.GetScanSettings(record.data()), cvca::CVN_E_CONFIG_NOT_LOADED);
  EXPECT_EQ(record[0], 0xEE) << "untouched";
  const std::u16string local = u"../local.xml";
  Config localOnly;
  // Only the local path is given; the global and policy documents stay unloaded.
  ASSERT_EQ(localOnly.Load(nullptr, nullptr, local.c_str()), 1);
  EXPECT_EQ(localOnly.GetScanSettings(record.data()), cvca::CVN_E_CONFIG_NOT_LOADED);
}

TEST_F(ConfigTest, VersionIsVersionDotRevision) {
  struct Case {
    Keys global;
    Keys local;
    const char* expected;
  } cases[] = {
      {{{"config/agent/version", "2.4"}, {"config/agent/revision", "17"}}, {}, "2.4.17"},
      {{{"config/agent/version", "5.1"}, {"config/agent/revision", "1200"}}, {}, "5.1.1200"},
      {{{"config/agent/version", "5.1"}, {"config/agent/revision", "2147483647"}}, {}, "5.1.2147483647"},
      {{{"config/agent/version", "5.1"}}, {}, "5.1.-1"},
      {{{"config/agent/version", "5.1"}, {"config/agent/revision", "-2147483648"}}, {}, "5.1.-2147483648"},
      {{{"config/agent/version", "5.1"}, {"config/agent/revision", "3"}}, {{"config/agent/version", "6.0"}}, "6.0.3"},
      {{{"config/agent/version", std::string(5000, '9')}, {"config/agent/revision", "1"}}, {},
       nullptr},  // checked below: long versions are not cut
      {{{"config/agent/revision", "3"}}, {}, "<none>"},
  };
  for (const Case& c : cases) {
    WriteTree(c.global, {}, c.local);
    Config config;
    ASSERT_EQ(config.LoadDefault(), 1) << TakeLog();
    const std::string version = TakeW(config.GetVersion());
    if (c.expected != nullptr) {
      EXPECT_EQ(version, c.expected);
    } else {
      // The null expectation marks the long-version row, whose expected text is built here rather
      // than stored in the table.
      EXPECT_EQ(version, std::string(5000, '9') + ".1");
    }
  }
}

}  // namespace
