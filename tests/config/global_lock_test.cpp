/*
 * Tests the process-wide config lock, the privilege check that decides whether global objects may
 * be created, the access-entry update of an open file, and the reader/writer lock of one document.
 * The fixture's fakes stand in for the platform: lock_ counts waits and can be held elsewhere or
 * fail, clock_ adds up requested sleeps instead of sleeping, and security_ supplies token
 * privileges and counts opened and closed tokens. ConfigGlobalLock keeps static state, so every
 * test starts and ends with ResetState. The two ReadWriteLock tests use real threads and no
 * fixture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/dacl.h"
#include "config/global_lock.h"
#include "config/paths.h"
#include "config/read_write_lock.h"
#include "config_fixture.h"
#include "cvca/build_config.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using cvca::config::CheckPrivilege;
using cvca::config::ConfigGlobalLock;
using cvca::config::IsPrivilegeEnabled;
using cvca::config::ReadWriteLock;
using cvca::fakes::ConfigTest;

// Resetting in both the constructor and the destructor keeps the static lock and privilege flag
// from leaking between tests, whichever order they run in.
class GlobalLockTest : public ConfigTest {
 protected:
  GlobalLockTest() { ConfigGlobalLock::ResetState(); }
  ~GlobalLockTest() override { ConfigGlobalLock::ResetState(); }
};

// A free lock is taken on the first wait with no sleep. A held lock gets one first wait plus 100
// retries, each after a 100 ms sleep, so a refusal costs 10,000 ms of fake time.
TEST_F(GlobalLockTest, TakenAtOnceWhenFreeAndRefusedAfterAHundredTriesWhenHeld) {
  ConfigGlobalLock::SetMayCreateGlobalObjects(true);
  ASSERT_EQ(ConfigGlobalLock::CreateGlobalLock(), 1);
  EXPECT_EQ(ConfigGlobalLock::TryAcquireGlobalLock(), 1);
  EXPECT_EQ(clock_.sleptMs, 0u);
  // Not re-entrant: the holder itself waits like anyone else.
  EXPECT_EQ(ConfigGlobalLock::TryAcquireGlobalLock(), 0);
  // Counts every wait since the fixture started: the successful first acquire plus the 101 waits
  // of the refused one.
  EXPECT_EQ(lock_.waits, 1 + 100);
  EXPECT_EQ(clock_.sleptMs, 100u * 100u);
  EXPECT_EQ(ConfigGlobalLock::TryReleaseGlobalLock(), 1);
  EXPECT_EQ(ConfigGlobalLock::TryAcquireGlobalLock(), 1);
  EXPECT_EQ(ConfigGlobalLock::TryReleaseGlobalLock(), 1);

  // heldElsewhere makes the fake report the lock as owned by someone else; the time-out takes the
  // same 100 sleeps and logs nothing.
  lock_.heldElsewhere = true;
  clock_.sleptMs = 0;
  TakeLog();
  EXPECT_EQ(ConfigGlobalLock::TryAcquireGlobalLock(), 0);
  EXPECT_EQ(clock_.sleptMs, 100u * 100u);
  EXPECT_EQ(TakeLog(), "") << "a time-out leaves no message";
}

// When creation fails, CreateGlobalLock returns 0 and logs. Each acquire then fails after a single
// wait with handle 0x0, and release reports that no mutex was created.
TEST_F(GlobalLockTest, NoLockWithoutPrivilegeAndNoEventMakesEveryWaitFail) {
  lock_.createFails = true;
  ConfigGlobalLock::SetMayCreateGlobalObjects(false);
  EXPECT_EQ(ConfigGlobalLock::CreateGlobalLock(), 0);
  EXPECT_THAT(TakeLog(), HasSubstr("Config::CreateGlobalLock unable to init global lock: 0"));
  EXPECT_EQ(ConfigGlobalLock::TryAcquireGlobalLock(), 0);
  EXPECT_EQ(lock_.waits, 1) << "a failed wait is not tried again";
  EXPECT_THAT(TakeLog(), HasSubstr("Config::TryAcquireGlobalLock : unable to get global lock: 0x0, -1"));
  EXPECT_EQ(ConfigGlobalLock::TryReleaseGlobalLock(), 0);
  EXPECT_THAT(TakeLog(), HasSubstr("Config::TryReleaseGlobalLock : called without creating global mutex: 0x0"));

  // Through a store: constructed, then every write fails.
  security_.privileges = {{{23, 0}, u"SeChangeNotifyPrivilege"}};
  // A store built under these conditions still constructs and loads; only its writes fail, because
  // Set cannot take the global lock.
  WriteTree({}, {}, {{"config/x", "1"}});
  Config config;
  EXPECT_THAT(TakeLog(), HasSubstr("Config::CreateGlobalLock unable to init global lock: 0"));
  ASSERT_EQ(config.LoadDefault(), 1);
  EXPECT_EQ(config.Set("config/x", "2", 1), 0);
  const std::string log = TakeLog();
  EXPECT_THAT(log, HasSubstr("Config::TryAcquireGlobalLock : unable to get global lock: 0x0, -1"));
  EXPECT_THAT(log, HasSubstr("Config::Set unable to get global mutex"));
}

TEST_F(GlobalLockTest, FailedWaitPrintsTheWholeHandle) {
  lock_.handed = static_cast<cvca::platform::GlobalLock::Handle>(0xFEDC'BA98'7654'3210ull);
  lock_.waitFails = true;
  ConfigGlobalLock::SetMayCreateGlobalObjects(true);
  ASSERT_EQ(ConfigGlobalLock::CreateGlobalLock(), 1);
  TakeLog();
  EXPECT_EQ(ConfigGlobalLock::TryAcquireGlobalLock(), 0);
  // The handle prints as full-width lowercase hex, 16 digits on 64-bit builds and the low 8 on
  // 32-bit, followed by -1 and the code the fake returns.
  const char* handle = sizeof(void*) == 8 ? "0xfedcba9876543210" : "0x76543210";
  EXPECT_THAT(TakeLog(), HasSubstr(std::string("Config::TryAcquireGlobalLock : unable to get global lock: ") + handle +
                                   ", -1 : 6"));
}

// Having the privilege is enough, whether or not it is enabled, and the name is matched without
// regard to case. IsPrivilegeEnabled returns 1 whenever the check itself succeeds;
// MayCreateGlobalObjects carries the result. A privilege whose name cannot be read is logged and
// skipped.
TEST_F(GlobalLockTest, PrivilegePresentEvenDisabledAllowsCreating) {
  struct Case {
    const char* name;
    std::vector<cvca::fakes::FakeConfigSecurity::Privilege> privileges;
    bool may;
    const char* line;
  } cases[] = {
      {"present", {{{30, 0}, u"SeCreateGlobalPrivilege"}}, true, nullptr},
      {"other case", {{{30, 0}, u"secreateglobalprivilege"}}, true, nullptr},
      {"absent", {{{23, 0}, u"SeChangeNotifyPrivilege"}}, false, nullptr},
      {"name lookup fails, walk goes on",
       {{{99, 0}, std::nullopt}, {{30, 0}, u"SeCreateGlobalPrivilege"}},
       true,
       "CheckPrivilege unable to get privilege name for 0 : 0, 1313"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    security_.privileges = c.privileges;
    TakeLog();
    EXPECT_EQ(IsPrivilegeEnabled(), 1);
    EXPECT_EQ(ConfigGlobalLock::MayCreateGlobalObjects(), c.may);
    const std::string log = TakeLog();
    if (c.line != nullptr) {
      EXPECT_THAT(log, HasSubstr(c.line));
    } else {
      EXPECT_EQ(log, "");
    }
  }
  // Every token the check opens must also be closed, across all rows.
  EXPECT_EQ(security_.opened, security_.closed) << "every token closed";
}

// The flag is set to true first, so each failure is seen to clear it, not merely leave it unset.
TEST_F(GlobalLockTest, PrivilegeTestFailuresLeaveTheFlagClear) {
  struct Case {
    const char* name;
    std::function<void(cvca::fakes::FakeConfigSecurity&)> arrange;
    const char* line;
  } cases[] = {
      {"invalid thread", [](auto& s) { s.thread = cvca::platform::ConfigSecurity::kInvalidHandle; },
       // The whole handle, followed by the message's own line feed.
       sizeof(void*) == 8 ? "IsPrivilegeEnabled invalid thread handle: 0xffffffffffffffff\n"
                          : "IsPrivilegeEnabled invalid thread handle: 0xffffffff\n"},
      {"impersonation fails",
       [](auto& s) {
         s.noThreadToken = true;
         s.impersonateFails = true;
       },
       "IsPrivilegeEnabled unable to impersonate"},
      {"size query fails", [](auto& s) { s.sizeError = 5u; }, "CheckPrivilege unable to get token information size: 5"},
      {"list fails", [](auto& s) { s.listFails = true; }, "CheckPrivilege unable to get token information"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cvca::fakes::FakeConfigSecurity security;
    c.arrange(security);
    // Installs this row's fake for the scope of the loop body only; after the loop, security_ is
    // in effect again.
    cvca::platform::ScopedOverride<cvca::platform::ConfigSecurity> use(security);
    ConfigGlobalLock::SetMayCreateGlobalObjects(true);
    TakeLog();
    EXPECT_EQ(IsPrivilegeEnabled(), 0);
    EXPECT_FALSE(ConfigGlobalLock::MayCreateGlobalObjects());
    EXPECT_THAT(TakeLog(), HasSubstr(c.line));
    EXPECT_EQ(security.opened, security.closed) << "the token is closed on every path";
  }
  // A thread without a token takes its process's and keeps it.
  security_.noThreadToken = true;
  // With no thread token the check impersonates once, reads the process token and succeeds.
  EXPECT_EQ(IsPrivilegeEnabled(), 1);
  EXPECT_EQ(security_.impersonations, 1);
  EXPECT_TRUE(ConfigGlobalLock::MayCreateGlobalObjects());
  // Any other failure to open the token: no message, not checked.
  security_.openFails = true;
  TakeLog();
  // An open failure other than a missing thread token returns 0 silently. CheckPrivilege with
  // handle 0 or the invalid handle also returns 0.
  EXPECT_EQ(IsPrivilegeEnabled(), 0);
  EXPECT_EQ(TakeLog(), "");
  EXPECT_EQ(CheckPrivilege(0), 0);
  EXPECT_EQ(CheckPrivilege(cvca::platform::ConfigSecurity::kInvalidHandle), 0);
}

// DaclSetAuthenticatedUsers reads the rules once through the open file, merges one entry through
// security_, and writes the merged rules back once. With the fakes the mode goes from 0600 to 0666
// and the descriptor text is carried over. When the merge step fails, it returns 0 and the write
// count stays at 1.
TEST_F(GlobalLockTest, AccessEntryIsReadMergedAndWrittenThroughTheOpenFile) {
  // A file that only answers its access calls: whatever its name is now,
  // the entry goes on the file that is open.
  struct RulesFile final : cvca::fakes::PassThroughFile {
    RulesFile() : PassThroughFile(nullptr) {}
    // Starting rules handed back by GetAccess; SetAccess replaces them, so the test can read what
    // was written.
    cvca::platform::AccessRules rules{0600, "descriptor"};
    int reads = 0, writes = 0;
    bool GetAccess(cvca::platform::AccessRules& out) override {
      ++reads;
      out = rules;
      return true;
    }
    bool SetAccess(const cvca::platform::AccessRules& in) override {
      ++writes;
      rules = in;
      return true;
    }
  } file;
  EXPECT_EQ(Util::DaclSetAuthenticatedUsers(file), 1);
  EXPECT_EQ(security_.grants, 1);
  EXPECT_EQ(file.reads, 1);
  EXPECT_EQ(file.writes, 1);
  EXPECT_EQ(file.rules.mode, 0666u);
  EXPECT_EQ(file.rules.descriptor, "descriptor");
  // A refused entry writes nothing back.
  security_.grantFailsAt = cvca::platform::ConfigSecurity::GrantStep::kMergeEntries;
  EXPECT_EQ(Util::DaclSetAuthenticatedUsers(file), 0);
  EXPECT_EQ(file.writes, 1);
}

// --- the lock of one document ------------------------------------------------

TEST(ReadWriteLock, ReadersShareWritersExcludeAndAWaitingWriterStopsNewReaders) {
  // Two readers hold the lock while a writer queues. A reader arriving after the writer must wait
  // behind it, so the expected order is the writer, then the late reader.
  ReadWriteLock lock;
  std::vector<std::string> order;
  std::mutex orderMutex;
  auto note = [&](const char* what) {
    std::lock_guard<std::mutex> g(orderMutex);
    order.emplace_back(what);
  };

  lock.AcquireRead();
  lock.AcquireRead();  // readers share
  std::thread writer([&] {
    lock.AcquireWrite();
    note("writer");
    lock.ReleaseWrite();
  });
  // Polls until the writer is counted as waiting, with a 30 second bound so a broken lock fails
  // instead of hanging.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (lock.WritersForTesting() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(lock.WritersForTesting(), 1) << "the writer queued";
  std::thread lateReader([&] {
    lock.AcquireRead();
    note("late reader");
    lock.ReleaseRead();
  });
  // Time for a late reader that wrongly went ahead to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard<std::mutex> g(orderMutex);
    EXPECT_TRUE(order.empty()) << "neither the writer nor the late reader got in while readers are inside";
  }
  // Both shared holds must be released before the queued writer can enter.
  lock.ReleaseRead();
  lock.ReleaseRead();
  writer.join();
  lateReader.join();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], "writer") << "the waiting writer goes before the reader that came after it";
  EXPECT_EQ(order[1], "late reader");
}

// Four threads each run 2000 steps and write when (i + t) % 3 == 0. That is 667, 666, 667 and 667
// writes, 2667 in all. Each write bumps a and b together, and a reader inside the lock must never
// see them differ.
TEST(ReadWriteLock, ManyThreadsNeverSeeAWriteHalfDone) {
  ReadWriteLock lock;
  long a = 0, b = 0;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if ((i + t) % 3 == 0) {
          lock.AcquireWrite();
          ++a;
          ++b;
          lock.ReleaseWrite();
        } else {
          lock.AcquireRead();
          if (a != b) torn = true;
          lock.ReleaseRead();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(torn.load());
  // The counters are plain longs, so equal final values also depend on writers excluding each
  // other.
  EXPECT_EQ(a, b);
}

}  // namespace
