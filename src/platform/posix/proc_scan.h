// Walks /proc: the running processes with their executable file names.
#pragma once
#include <sys/stat.h>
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

// A process's folder in /proc, opened (-1 when the process is gone). Reads
// through it name that process only: once it has gone they fail, even when
// another process has its id by then.
int OpenProcFolder(pid_t pid);

// A process's state letter ('Z' for a zombie) and its real, effective,
// saved and file-system user ids, from its status file.
struct ProcIds {
  char state = '?';
  uid_t uids[4] = {0, 0, 0, 0};
};
std::optional<ProcIds> ReadProcIds(int procFolder);

// The executable file a process runs, opened through the process (never by
// its name) and examined, with the path the kernel gives for it. None when
// the process is gone, is a zombie or a kernel thread, or we may not look.
struct RunningExecutable {
  std::string path;  // as the kernel gives it; ends in " (deleted)" once the file is unlinked
  struct stat file {};
};
std::optional<RunningExecutable> ReadRunningExecutable(int procFolder);

// All processes in pid order; none (errno set) when /proc cannot be read.
std::optional<std::vector<ProcEntry>> ListProcesses();

}  // namespace cvca::platform::posix
