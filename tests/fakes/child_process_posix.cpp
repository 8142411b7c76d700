#include "fakes/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace cvca::fakes {

ChildProcess::~ChildProcess() { Release(); }

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(other.reaped_),
      group_(other.group_),
      killed_(other.killed_),
      out_(std::exchange(other.out_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = other.reaped_;
    group_ = other.group_;
    killed_ = other.killed_;
    out_ = std::exchange(other.out_, -1);
  }
  return *this;
}

void ChildProcess::Release() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  if (pid_ > 0 && !reaped_) {
    Kill(SIGKILL);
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
    ::setpgid(0, 0);
    if (captureOutput) {
      ::dup2(pipeEnds[1], 1);
      ::close(pipeEnds[0]);
      ::close(pipeEnds[1]);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (child.pid_ > 0) {
    // Also here: whichever of the two runs first, the group exists before
    // anyone signals it.
    ::setpgid(child.pid_, child.pid_);
    child.group_ = true;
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
  if (pid_ <= 0 || reaped_) return;
  if (group_ && ::kill(-pid_, signal) == 0) {
    killed_ |= signal == SIGKILL;
    return;
  }
  ::kill(pid_, signal);
}

namespace {

// Whether a process of the group still runs (one that has ended but is not
// yet reaped, by whoever inherited it, does not count).
bool GroupRuns(pid_t group) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(file, stat)) continue;
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0, processGroup = 0;
    if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z' && state != 'X') {
      return true;
    }
  }
  return false;
}

}  // namespace

// The processes a killed shell started may outlive it by a moment (a command
// in the middle of a call): a test that goes on to remove what they write
// waits until none of the group runs, for at most ten seconds.
void ChildProcess::WaitForGroupEnd() const {
  if (!group_ || !killed_) return;
  for (int waited = 0; waited < 10000 && GroupRuns(pid_); waited += 5) {
    ::kill(-pid_, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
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
  WaitForGroupEnd();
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
  WaitForGroupEnd();
  return status;
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || reaped_) return false;
  return !TryWait().has_value();
}

}  // namespace cvca::fakes
