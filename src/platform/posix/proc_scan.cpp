/*
 * Reads Linux /proc to list processes and examine one of them. Lookups by id (ExecutableName,
 * LinkedExecutableName, ListProcesses) build /proc/PID paths afresh, so they may read whichever
 * process holds that id at the time. OpenProcFolder instead opens a process's folder once;
 * ReadProcIds and ReadRunningExecutable then read through that descriptor and fail, rather than
 * read another process, once it has gone. ListProcesses calls ExecutableName for each numeric
 * entry in /proc.
 */
#include "platform/posix/proc_scan.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/posix/unique_fd.h"

namespace cvca::platform::posix {

std::string LinkedExecutableName(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string target(4096, '\0');
  // readlink does not terminate the text, and a result that fills the buffer may be cut short, so
  // it is refused.
  const ssize_t n = readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::string();
  target.resize(static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  // An unlinked executable reads as "/usr/bin/foo (deleted)" and yields "foo"; a target that is
  // nothing but the suffix is kept as it stands.
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  const std::size_t slash = target.rfind('/');
  return slash == std::string::npos ? target : target.substr(slash + 1);
}

int OpenProcFolder(pid_t pid) {
  return ::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Reads the whole status file in blocks, retrying on EINTR and giving up beyond 1 MiB. "State:\tS
// (sleeping)" gives 'S'; the "Uid:" line must carry four numbers. Without both lines there is no
// result.
std::optional<ProcIds> ReadProcIds(int procFolder) {
  const UniqueFd file(::openat(procFolder, "status", O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::nullopt;
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(block, static_cast<std::size_t>(got));
    if (text.size() > (1u << 20)) return std::nullopt;
  }
  std::istringstream status(text);
  ProcIds ids;
  bool haveState = false, haveUids = false;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "State:") {
      haveState = static_cast<bool>(fields >> ids.state);
    } else if (key == "Uid:") {
      unsigned long values[4] = {};
      haveUids = static_cast<bool>(fields >> values[0] >> values[1] >> values[2] >> values[3]);
      for (int k = 0; k < 4; ++k) ids.uids[k] = static_cast<uid_t>(values[k]);
    }
  }
  if (!haveState || !haveUids) return std::nullopt;
  return ids;
}

std::optional<RunningExecutable> ReadRunningExecutable(int procFolder) {
  RunningExecutable running;
  std::string target(4096, '\0');
  // Reads the link through the opened folder, so it names that process's executable or fails once
  // the process is gone.
  const ssize_t n = ::readlinkat(procFolder, "exe", target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  // O_PATH follows the link to the file itself without reading or running it.
  const UniqueFd file(::openat(procFolder, "exe", O_PATH | O_CLOEXEC));
  if (file.get() < 0 || ::fstat(file.get(), &running.file) != 0) return std::nullopt;
  running.path = std::move(target);
  return running;
}

// The command name in comm is the fallback when the link cannot be read; the result is empty when
// neither can be read.
std::string ExecutableName(pid_t pid) {
  const std::string procDir = "/proc/" + std::to_string(pid);
  if (std::string name = LinkedExecutableName(pid); !name.empty()) return name;
  std::ifstream comm(procDir + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::optional<std::vector<ProcEntry>> ListProcesses() {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::vector<ProcEntry> entries;
  while (const dirent* entry = readdir(proc)) {
    const std::string_view name = entry->d_name;
    // Only names of one to nine digits are process ids; nine digits stay below 2^31, so stol and
    // the cast to pid_t cannot overflow.
    if (name.empty() || name.size() > 9 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const auto pid = static_cast<pid_t>(std::stol(std::string(name)));
    std::string exe = ExecutableName(pid);
    if (exe.empty()) continue;  // gone meanwhile
    entries.push_back({pid, std::move(exe)});
  }
  closedir(proc);
  // readdir gives no particular order, so entries are sorted by pid.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return entries;
}

}  // namespace cvca::platform::posix
