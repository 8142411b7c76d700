// The export surface as data: names, parameter kinds and the failure result
// of each export, from their list (frame/export_list.h). The engine stand-in
// and the tests read it; the exports themselves are defined in src/actions/.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "frame/export_list.h"
#include "frame/status.h"

namespace cvca {

// An export of the list; `params` holds its parameter kinds.
struct ExportInfo {
  std::string_view name;
  std::string_view params;
  std::int32_t failure;  // result when the action cannot do its work
};

#define CVCA_EXPORT_INFO(name, kinds, failure, parameters) ExportInfo{#name, kinds, failure},
inline constexpr auto kExports = std::to_array({CVCA_EXPORT_LIST(CVCA_EXPORT_INFO)});
#undef CVCA_EXPORT_INFO

constexpr const ExportInfo* FindExport(std::string_view name) {
  for (const auto& info : kExports) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

}  // namespace cvca
