// A helper process a test started, owned by one object: killed (SIGKILL) and
// reaped when the owner goes, so a test that stops at a failed assertion
// leaves nothing running. POSIX only.
#pragma once
#include <sys/types.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cvca::fakes {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Runs body in a forked copy of this process, which exits with its result.
  static ChildProcess Fork(const std::function<int()>& body);
  // Runs the program at args[0] with args; its standard output goes to a
  // pipe read with ReadLine when captureOutput, else stays this process's.
  // A program that cannot be run exits with 127. It leads a process group of
  // its own: Kill and the owner's end reach the processes it started too,
  // and waiting for it after SIGKILL waits until none of them is left.
  static ChildProcess Exec(const std::vector<std::string>& args, bool captureOutput = false);

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // The next line of the captured output without its newline; empty at its end.
  std::string ReadLine();
  // Sends a signal while the process is not reaped (to its whole group,
  // for a program started with Exec).
  void Kill(int signal = SIGKILL);
  // Waits for the end: the wait status, none when not started or reaped before.
  std::optional<int> WaitStatus();
  // Waits for the end: the exit code, or -1 when a signal ended it.
  int Wait();
  // The wait status when it has ended by now (and is then reaped), else none.
  std::optional<int> TryWait();
  // True while started and not ended (one that has ended is reaped).
  bool Running();

 private:
  void Release();
  void WaitForGroupEnd() const;

  pid_t pid_ = -1;
  bool reaped_ = false;
  bool group_ = false;
  bool killed_ = false;
  int out_ = -1;
};

}  // namespace cvca::fakes
