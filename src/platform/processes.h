// The machine's process table: a snapshot of the running processes with
// their executable file names, and termination of one process.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/seam.h"

namespace cvca::platform {

struct ProcessEntry {
  std::uint32_t id = 0;
  std::string exeFile;  // the executable's file name without a path, UTF-8
};

// One opened process; destruction closes the handle. While it is open the
// handle keeps naming the same process, even if its id is given to another
// once it has gone.
class ProcessObject {
 public:
  virtual ~ProcessObject() = default;
  // The file name (without a path, UTF-8) of the executable that the opened
  // process runs now; none with the last error when it cannot be told, or
  // when the process has gone.
  virtual std::optional<std::string> ExecutableFileName() = 0;
  // Ends the process with the exit code; does not wait for it to go.
  virtual bool Terminate(std::uint32_t exitCode) = 0;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // All processes, in the platform's order; none (last error set) when no
  // snapshot can be taken.
  virtual std::optional<std::vector<ProcessEntry>> Snapshot() = 0;
  virtual std::uint32_t CurrentProcessId() = 0;
  // Opens a process for termination and query; null with the last error set.
  virtual std::unique_ptr<ProcessObject> OpenForTermination(std::uint32_t id) = 0;
};

inline ProcessTable& GetProcessTable() { return Get<ProcessTable>(); }

}  // namespace cvca::platform
