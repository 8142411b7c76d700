// The one shape of every export: open the install log, run the action's
// function, and give the export's failure result, as the export table names
// it, when an exception would otherwise cross into the installer engine.
#pragma once
#include <cstdint>
#include <string_view>

#include "frame/export_table.h"
#include "frame/exports.h"
#include "frame/install_log.h"

namespace cvca::actions {

// The table's entry of an export, found while compiling: a name that is not
// in the table does not build.
consteval ExportInfo ExportNamed(std::string_view name) {
  for (const ExportInfo& info : kExports) {
    if (info.name == name) return info;
  }
  throw "not an export of the table";
}

// Opens the install log and runs `body`; an exception from either gives the
// export's failure result.
template <class Body>
std::int32_t CallExport(const ExportInfo& info, Body&& body) noexcept {
  return RunExport(info.failure, [&]() -> std::int32_t {
    InstallLog::Open();
    return body();
  });
}

}  // namespace cvca::actions
