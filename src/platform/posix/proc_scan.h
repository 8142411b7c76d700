// Walks /proc: the running processes with their executable file names.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace cvca::platform::posix {

struct ProcEntry {
  pid_t pid = 0;
  std::string exeName;  // UTF-8 file name without a path
};

// The file name of a process's executable (the target of /proc/PID/exe);
// the command name when the link cannot be read; empty when the process is gone.
std::string ExecutableName(pid_t pid);

// All processes in pid order; none (errno set) when /proc cannot be read.
std::optional<std::vector<ProcEntry>> ListProcesses();

}  // namespace cvca::platform::posix
