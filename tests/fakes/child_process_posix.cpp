#include "fakes/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace cvca::fakes {

ChildProcess::~ChildProcess() { Release(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(other.reaped_), out_(std::exchange(other.out_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    out_ = std::exchange(other.out_, -1);
  }
  return *this;
}

void ChildProcess::Release() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    WaitStatus();
  }
  pid_ = -1;
}

ChildProcess ChildProcess::Fork(const std::function<int()>& body) {
  ChildProcess child;
  child.pid_ = ::fork();
  if (child.pid_ == 0) ::_exit(body());
  return child;
}

ChildProcess ChildProcess::Exec(const std::vector<std::string>& args, bool captureOutput) {
  int pipeEnds[2] = {-1, -1};
  if (captureOutput && ::pipe(pipeEnds) != 0) return ChildProcess();
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ChildProcess child;
  child.pid_ = ::fork();
  if (child.pid_ == 0) {
    if (captureOutput) {
      ::dup2(pipeEnds[1], 1);
      ::close(pipeEnds[0]);
      ::close(pipeEnds[1]);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (captureOutput) {
    ::close(pipeEnds[1]);
    child.out_ = pipeEnds[0];
  }
  return child;
}

std::string ChildProcess::ReadLine() {
  std::string line;
  char c = 0;
  while (out_ >= 0 && ::read(out_, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

void ChildProcess::Kill(int signal) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

std::optional<int> ChildProcess::WaitStatus() {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  int status = 0;
  pid_t done = -1;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  reaped_ = true;
  if (done != pid_) return std::nullopt;
  return status;
}

int ChildProcess::Wait() {
  const std::optional<int> status = WaitStatus();
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

std::optional<int> ChildProcess::TryWait() {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  reaped_ = true;
  return status;
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || reaped_) return false;
  return !TryWait().has_value();
}

}  // namespace cvca::fakes
