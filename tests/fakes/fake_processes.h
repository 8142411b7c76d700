// A process table and a token store for the process-stop logic.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/utf.h"
#include "platform/errors.h"
#include "platform/processes.h"
#include "platform/security.h"

namespace cvca::fakes {

// Snapshot returns the prepared list. OpenForTermination returns a Process handle that consults
// the per-id maps at call time, and openHandles counts live handles so a test can check that each
// one was closed.
class FakeProcessTable final : public platform::ProcessTable {
 public:
  std::vector<platform::ProcessEntry> processes;
  // When set, Snapshot stores this as the last error and returns an empty optional.
  std::optional<std::uint32_t> snapshotError;
  std::uint32_t selfId = 4242;
  std::map<std::uint32_t, std::uint32_t> openErrors;       // id -> error
  std::map<std::uint32_t, std::uint32_t> terminateErrors;  // id -> error
  // An id listed here names something other than its snapshot entry once opened, so the name check
  // sees a different executable.
  std::map<std::uint32_t, std::string> nowRunning;         // id -> what the id names by the time it is opened
  std::map<std::uint32_t, std::uint32_t> nameErrors;       // id -> error reading the opened process's executable
  // Succeeding Terminate calls add their id here; the entry stays in processes.
  std::set<std::uint32_t> terminated;
  int openHandles = 0;

  std::optional<std::vector<platform::ProcessEntry>> Snapshot() override {
    if (snapshotError) {
      platform::GetErrors().SetLastError(*snapshotError);
      return std::nullopt;
    }
    return processes;
  }
  std::uint32_t CurrentProcessId() override { return selfId; }
  // Any id not in openErrors opens, even one absent from processes; reading its name then fails
  // with 87.
  std::unique_ptr<platform::ProcessObject> OpenForTermination(std::uint32_t id) override {
    if (const auto it = openErrors.find(id); it != openErrors.end()) {
      platform::GetErrors().SetLastError(it->second);
      return nullptr;
    }
    return std::make_unique<Process>(*this, id);
  }

 private:
  class Process final : public platform::ProcessObject {
   public:
    Process(FakeProcessTable& owner, std::uint32_t id) : owner_(owner), id_(id) { ++owner_.openHandles; }
    ~Process() override { --owner_.openHandles; }
    // Sources are checked in order: nameErrors, then nowRunning, then the snapshot list. Example:
    // id 7 listed as a.exe with nowRunning[7] set to b.exe returns b.exe.
    std::optional<std::string> ExecutableFileName() override {
      if (const auto it = owner_.nameErrors.find(id_); it != owner_.nameErrors.end()) {
        platform::GetErrors().SetLastError(it->second);
        return std::nullopt;
      }
      if (const auto it = owner_.nowRunning.find(id_); it != owner_.nowRunning.end()) return it->second;
      for (const auto& entry : owner_.processes) {
        if (entry.id == id_) return entry.exeFile;
      }
      platform::GetErrors().SetLastError(87);
      return std::nullopt;
    }
    // The exit code is ignored.
    bool Terminate(std::uint32_t) override {
      if (const auto it = owner_.terminateErrors.find(id_); it != owner_.terminateErrors.end()) {
        platform::GetErrors().SetLastError(it->second);
        return false;
      }
      owner_.terminated.insert(id_);
      return true;
    }

   private:
    FakeProcessTable& owner_;
    std::uint32_t id_;
  };
};

// Tokens as Windows keeps them: a thread has none until it impersonates;
// adjusting a privilege the token does not hold reports 1300.
class FakeSecurity final : public platform::Security {
 public:
  // These are distinct values that LookupPrivilege hands out: "SeDebugPrivilege" maps to
  // kDebugLuid, and every other name maps to kQuotaLuid.
  static constexpr std::uint64_t kDebugLuid = 20;
  static constexpr std::uint64_t kQuotaLuid = 5;

  // This becomes true after a successful ImpersonateSelf and stays true, opening the way for
  // OpenThreadTokenForAdjust.
  bool impersonating = false;
  bool impersonateFails = false;
  std::optional<std::uint32_t> threadTokenError;   // a failure other than "no token"
  std::optional<std::uint32_t> processTokenError;
  bool lookupFails = false;
  bool adjustCallFails = false;                    // the adjustment call itself fails
  std::set<std::uint64_t> held{kDebugLuid, kQuotaLuid};
  std::map<std::uint64_t, std::uint32_t> attributes;  // current attributes of held privileges
  // The calls are recorded in order, including lookups, adjustments with their arguments, and each
  // token close, so a test can check the sequence.
  std::vector<std::string> calls;
  int openTokens = 0;

  // A scripted threadTokenError wins. Otherwise, without impersonation, the call fails with 1008,
  // the no-token case.
  std::unique_ptr<platform::AccessToken> OpenThreadTokenForAdjust() override {
    calls.push_back("open thread token");
    if (threadTokenError) return Fail(*threadTokenError);
    if (!impersonating) return Fail(1008);
    return std::make_unique<Token>(*this);
  }
  bool ImpersonateSelf() override {
    calls.push_back("impersonate");
    if (impersonateFails) {
      platform::GetErrors().SetLastError(5);
      return false;
    }
    impersonating = true;
    return true;
  }
  std::unique_ptr<platform::AccessToken> OpenProcessTokenForAdjust() override {
    calls.push_back("open process token");
    if (processTokenError) return Fail(*processTokenError);
    return std::make_unique<Token>(*this);
  }
  bool LookupPrivilege(std::u16string_view name, std::uint64_t& luid) override {
    calls.push_back("lookup " + Utf16ToUtf8(name));
    if (lookupFails) {
      platform::GetErrors().SetLastError(1313);
      return false;
    }
    luid = name == u"SeDebugPrivilege" ? kDebugLuid : kQuotaLuid;
    return true;
  }

 private:
  std::unique_ptr<platform::AccessToken> Fail(std::uint32_t error) {
    platform::GetErrors().SetLastError(error);
    return nullptr;
  }

  class Token final : public platform::AccessToken {
   public:
    explicit Token(FakeSecurity& owner) : owner_(owner) { ++owner_.openTokens; }
    ~Token() override {
      owner_.calls.push_back("close token");
      --owner_.openTokens;
    }
    // previous is cleared first, so it stays empty on every failure. An unheld privilege returns
    // true with last error 1300, so callers must check the last error even after success. A held
    // privilege reports count 1, its luid and its old attributes, stores the new ones and clears
    // the last error.
    bool AdjustPrivilege(std::uint64_t luid, std::uint32_t attrs, platform::PrivilegeState* previous) override {
      owner_.calls.push_back("adjust " + std::to_string(luid) + " " + std::to_string(attrs));
      if (previous != nullptr) *previous = platform::PrivilegeState{};
      if (owner_.adjustCallFails) {
        platform::GetErrors().SetLastError(6);
        return false;
      }
      if (owner_.held.count(luid) == 0) {
        platform::GetErrors().SetLastError(1300);
        return true;
      }
      // The first adjustment of a luid inserts 0 into attributes, so it reports previous
      // attributes of 0.
      if (previous != nullptr) *previous = platform::PrivilegeState{1, luid, owner_.attributes[luid]};
      owner_.attributes[luid] = attrs;
      platform::GetErrors().SetLastError(0);
      return true;
    }

   private:
    FakeSecurity& owner_;
  };
};

}  // namespace cvca::fakes
