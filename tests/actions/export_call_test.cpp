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
#include <type_traits>

#include "frame/export_list.h"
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
cvca::ExportChar buffer[64];

// A harmless argument of each parameter type an export takes.
template <class T>
T Harmless() {
  if constexpr (std::is_same_v<T, const cvca::ExportChar*>) return kText;
  else if constexpr (std::is_same_v<T, cvca::ExportChar*>) return buffer;
  else if constexpr (std::is_same_v<T, const char*>) return kNarrow;
  else if constexpr (std::is_same_v<T, std::int32_t>) return 64;  // the capacity of `buffer`
  else if constexpr (std::is_same_v<T, std::uint32_t>) return 1;
  else static_assert(sizeof(T) == 0, "no harmless argument for this parameter type");
}

template <class... Parameters>
std::function<std::int32_t()> HarmlessCall(std::int32_t(CVCA_CALL* exported)(Parameters...)) {
  return [exported] { return exported(Harmless<Parameters>()...); };
}

// Each export of the list called with harmless arguments of its parameter types.
std::map<std::string_view, std::function<std::int32_t()>> Calls() {
#define CVCA_HARMLESS_CALL(name, kinds, failure, parameters) {#name, HarmlessCall(&name)},
  return {CVCA_EXPORT_LIST(CVCA_HARMLESS_CALL)};
#undef CVCA_HARMLESS_CALL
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
