// Every export goes through the one adapter: it opens the install log first,
// and whatever goes wrong from there on gives the failure result that the
// export table names for it, never an exception into the installer engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "frame/export_table.h"
#include "frame/exports.h"
#include "frame/install_log.h"
#include "platform/errors.h"
#include "platform/seam.h"

namespace {

// The platform's error state, whose first use by the log's opening throws:
// the earliest point at which an export can fail.
class ThrowingErrors final : public cvca::platform::Errors {
 public:
  int opens = 0;
  std::uint32_t GetLastError() override { return 0; }
  void SetLastError(std::uint32_t) override {}
  std::optional<std::u16string> SystemText(std::uint32_t) override { return std::nullopt; }
  void SetDebugErrorLevel(std::uint32_t) override {
    ++opens;
    throw std::runtime_error("the install log cannot be opened");
  }
};

const cvca::ExportChar kText[] = {'x', 0};
const char kNarrow[] = "x";

// Each export called with harmless arguments of its parameter kinds.
std::map<std::string_view, std::function<std::int32_t()>> Calls() {
  static cvca::ExportChar buffer[64];
  return {
      {"caLogMessage", [] { return caLogMessage(kText); }},
      {"caLogMessageW", [] { return caLogMessageW(kText); }},
      {"caSetConfigW", [] { return caSetConfigW(kText, kText, kText, buffer); }},
      {"caCleanUpConfig", [] { return caCleanUpConfig(kText); }},
      {"caConvertConfig", [] { return caConvertConfig(kText); }},
      {"caExtractAffiliateW", [] { return caExtractAffiliateW(buffer, 64); }},
      {"caExtractBlob", [] { return caExtractBlob(kText); }},
      {"caVerifyTrust", [] { return caVerifyTrust(kNarrow); }},
      {"caVerifyTrustW", [] { return caVerifyTrustW(kText); }},
      {"caExecute", [] { return caExecute(kNarrow, kNarrow, kNarrow); }},
      {"caExecuteW", [] { return caExecuteW(kText, kText, kText); }},
      {"caServiceExists", [] { return caServiceExists(kText); }},
      {"caServiceStart", [] { return caServiceStart(kText); }},
      {"caServiceStop", [] { return caServiceStop(kText); }},
      {"caServiceUninstall", [] { return caServiceUninstall(kText); }},
      {"caProcessStop", [] { return caProcessStop(kText); }},
      {"caPublishInstallStartEvent", [] { return caPublishInstallStartEvent(kText, 1); }},
      {"caPublishInstallFailedEvent", [] { return caPublishInstallFailedEvent(kText, 1, 2); }},
      {"caPublishUninstallStartEvent", [] { return caPublishUninstallStartEvent(kText); }},
      {"caPublishUninstallFailedEvent", [] { return caPublishUninstallFailedEvent(kText, 2); }},
  };
}

TEST(ExportCall, EveryExportOpensTheLogFirstAndGivesTheTablesFailureResult) {
  const auto calls = Calls();
  for (const cvca::ExportInfo& info : cvca::kExports) {
    SCOPED_TRACE(std::string(info.name));
    const auto call = calls.find(info.name);
    if (call == calls.end()) {
      ADD_FAILURE() << "no call for this export of the table";
      continue;
    }
    InstallLog::ResetForTesting();
    ThrowingErrors errors;
    cvca::platform::ScopedOverride<cvca::platform::Errors> use(errors);
    std::int32_t result = 0;
    EXPECT_NO_THROW(result = call->second());
    EXPECT_EQ(result, info.failure);
    EXPECT_EQ(errors.opens, 1) << "the log is opened once, before the action's work";
  }
  for (const auto& [name, call] : calls) {
    EXPECT_NE(cvca::FindExport(name), nullptr) << name << " is not in the export table";
  }
  InstallLog::ResetForTesting();
}

}  // namespace
