// The export surface as data: names, parameter kinds and the failure result
// of each export. The engine stand-in and the tests read it; the exports
// themselves are defined in src/actions/.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "frame/status.h"

namespace cvca {

// Parameter kinds, one character each:
//   w  wide (UTF-16) string, may be absent
//   n  narrow (UTF-8) string, may be absent
//   i  32-bit integer
//   b  wide output buffer followed by its capacity in wide characters
struct ExportInfo {
  std::string_view name;
  std::string_view params;
  std::int32_t failure;  // result when the action cannot do its work
};

inline constexpr std::array<ExportInfo, 20> kExports = {{
    {"caLogMessage", "w", 0},
    {"caLogMessageW", "w", 0},
    {"caSetConfigW", "wwww", 0},
    {"caCleanUpConfig", "w", 0},
    {"caConvertConfig", "w", 1},
    {"caExtractAffiliateW", "b", 1},
    {"caExtractBlob", "w", 1},
    {"caVerifyTrust", "n", 0},
    {"caVerifyTrustW", "w", 0},
    {"caExecute", "nnn", 0},
    {"caExecuteW", "www", 0},
    {"caServiceExists", "w", -1},
    {"caServiceStart", "w", -1},
    {"caServiceStop", "w", -1},
    {"caServiceUninstall", "w", 1},
    {"caProcessStop", "w", 0},
    {"caPublishInstallStartEvent", "wi", kStatusFail},
    {"caPublishInstallFailedEvent", "wii", kStatusFail},
    {"caPublishUninstallStartEvent", "w", kStatusFail},
    {"caPublishUninstallFailedEvent", "wi", kStatusFail},
}};

constexpr const ExportInfo* FindExport(std::string_view name) {
  for (const auto& info : kExports) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

}  // namespace cvca
