// Service control behind caServiceExists, caServiceStart, caServiceStop and
// caServiceUninstall: the decision sequences, the wait loop and the results.
#pragma once
#include <cstdint>

#include "cvca/system_config.h"
#include "platform/services.h"

namespace cvca::system {

// Results as the exports return them. `name` may be null.
std::int32_t ServiceExists(const char16_t* name);
std::int32_t ServiceStart(const char16_t* name, std::uint32_t waitLimitMs = kServiceWaitLimitMs);
std::int32_t ServiceStop(const char16_t* name, std::uint32_t waitLimitMs = kServiceWaitLimitMs);
std::int32_t ServiceUninstall(const char16_t* name);

// Sleep before the next status query for a wait hint: a tenth of the hint,
// kept between 1 and 10 seconds.
std::uint32_t ServiceWaitDelay(std::uint32_t waitHintMs);

enum class WaitEnd {
  kLeftPending,  // the state is no longer the pending one
  kStalled,      // no check-point progress within the wait hint
  kQueryFailed,  // a status query failed; `status` keeps the last good one
  kLimit,        // the overall limit ran out while the service kept progressing
};

// Waits while `status` shows `pendingState`, re-querying it. `queryFailedLine`
// is the error line written when a query fails.
WaitEnd WaitWhilePending(platform::Service& service, platform::ServiceStatus& status, std::uint32_t pendingState,
                         const char16_t* queryFailedLine, std::uint32_t waitLimitMs);

}  // namespace cvca::system
