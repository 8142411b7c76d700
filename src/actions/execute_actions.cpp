// caExecute, caExecuteW: start a program as the interactive desktop user.
#include "actions/execute_actions.h"

#include <cstdlib>
#include <memory>

#include "actions/export_call.h"
#include "base/owners.h"
#include "frame/conversions.h"
#include "system/desktop_launch.h"

namespace cvca::actions {
namespace {

using WideCopy = HeapOwner<char16_t>;

}  // namespace

// Each UTF-8 argument becomes a wide copy on the C heap, released with free() when its owner
// leaves scope.
std::int32_t Execute(const char* program, const char* commandLine, const char* workingDir) {
  const WideCopy wideProgram(Util::Utf8ToWide(program));
  const WideCopy wideCommandLine(Util::Utf8ToWide(commandLine));
  const WideCopy wideWorkingDir(Util::Utf8ToWide(workingDir));
  // RunAsDesktopUser takes the command line first and the program last, the reverse of this
  // function's order. Any nonzero result is folded to 1, and zero stays 0.
  return system::RunAsDesktopUser(wideCommandLine.get(), wideWorkingDir.get(), wideProgram.get()) != 0 ? 1 : 0;
}

std::int32_t ExecuteW(const char16_t* program, const char16_t* commandLine, const char16_t* workingDir) {
  // The arguments are traced before the launch, so the log holds them even when the start fails.
  InstallLog::TraceW(TRACE_INSTALL, u"caExecuteWExecuting %s with commandline %s in working dir %s", program,
                     commandLine, workingDir);
  return system::RunAsDesktopUser(commandLine, workingDir, program) != 0 ? 1 : 0;
}

}  // namespace cvca::actions

// The narrow export passes its UTF-8 arguments straight to Execute. An exception becomes
// caExecute's failure result from the export table.
extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caExecute(const char* program, const char* commandLine,
                                                        const char* workingDir) {
  return cvca::actions::CallExport(cvca::actions::ExportNamed("caExecute"),
                                   [&] { return cvca::actions::Execute(program, commandLine, workingDir); });
}

// The wide export hands its arguments to ExecuteW through AsUtf16, without the heap copies Execute
// makes.
extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caExecuteW(const cvca::ExportChar* program,
                                                         const cvca::ExportChar* commandLine,
                                                         const cvca::ExportChar* workingDir) {
  return cvca::actions::CallExport(cvca::actions::ExportNamed("caExecuteW"), [&] {
    return cvca::actions::ExecuteW(cvca::AsUtf16(program), cvca::AsUtf16(commandLine), cvca::AsUtf16(workingDir));
  });
}
