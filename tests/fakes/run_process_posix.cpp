/*
 * Runs a program in a forked child with its standard output and error on two pipes. It reads both
 * until each closes or a deadline passes, then reaps the child for its exit code. The pipes are
 * close-on-exec, so the program keeps only the ends duplicated onto descriptors 1 and 2.
 * SplitCommand turns a command prefix into argv for RunProcess.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>

#include "fakes/run_process.h"

namespace cvca::fakes {

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                         int timeoutSeconds) {
  ProcessResult result;
  int outPipe[2], errPipe[2];
  // Any setup failure returns the default result, exit code -1 and no output.
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // A failed chdir or execvp exits the child with 127, which the parent reports as an ordinary
    // exit code.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent closes its write ends so that read sees end of file once the child side closes;
  // without this the loop would wait for the deadline.
  close(outPipe[1]);
  close(errPipe[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  bool killed = false;
  // pid > 0 skips reading when fork failed; the read ends are then closed below and the exit code
  // stays -1.
  while (open > 0 && pid > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Past the deadline the child is killed; killed keeps exitCode at -1 whatever status waitpid
    // reports.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // Reading both pipes in one poll loop keeps a child that fills its error pipe from blocking
    // while output is read; a timeout or interrupted poll just rechecks the deadline.
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      // A return of 0 at end of file, or -1 on an error, closes that pipe and stops polling it.
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  // Only a normal exit sets exitCode; death by a signal leaves -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && !killed && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

std::vector<std::string> SplitCommand(const std::string& command) {
  std::vector<std::string> parts;
  std::istringstream in(command);
  // Extraction splits at any run of whitespace, so "wine /x/cvca.exe" gives two parts and quoting
  // is not honoured.
  for (std::string part; in >> part;) parts.push_back(part);
  return parts;
}

}  // namespace cvca::fakes
