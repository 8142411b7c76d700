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

// The file name of a process's executable; empty when its link cannot be
// read (the process is gone, is a zombie or a kernel thread, or we may not
// look). Never the command name, which a process chooses for itself.
std::string LinkedExecutableName(pid_t pid);

// A process's state letter ('Z' for a zombie) and its real, effective,
// saved and file-system user ids, from /proc/PID/status.
struct ProcIds {
  char state = '?';
  uid_t uids[4] = {0, 0, 0, 0};
};
std::optional<ProcIds> ReadProcIds(pid_t pid);

// All processes in pid order; none (errno set) when /proc cannot be read.
std::optional<std::vector<ProcEntry>> ListProcesses();

}  // namespace cvca::platform::posix
