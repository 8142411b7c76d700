/*
 * Runs the Python event endpoint as a child process for end-to-end tests and gives them its URLs
 * and the events it received. The constructor builds the command line, forks, and polls a ready
 * file until it names the HTTP and HTTPS ports; the destructor asks the child to stop and waits
 * briefly. Events are read back from a JSON-lines file in the test's directory, one string per
 * line, on every call.
 */
#include "net_e2e/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace cvca::testing_endpoint {

#ifdef CVCA_HTTPS_TEST_CA_DIR
// True only when the build defines the test CA directory, the same macro that adds --ca-dir below.
bool HaveTestCa() { return true; }
#else
bool HaveTestCa() { return false; }
#endif

Endpoint::Endpoint(const std::filesystem::path& dir, const std::string& query, const std::string& tlsCert)
    : events_(dir / "events.jsonl") {
  const std::string script = std::string(CVCA_SOURCE_DIR) + "/tools/event-endpoint/event_endpoint.py";
  const std::string readyFile = (dir / "endpoint.ready").string();
  std::vector<std::string> args = {"python3", script, "--events", events_.string(), "--port-file", readyFile};
  if (!query.empty()) {
    args.push_back("--mode");
    args.push_back(query);
  }
#ifdef CVCA_HTTPS_TEST_CA_DIR
  args.push_back("--ca-dir");
  args.push_back(CVCA_HTTPS_TEST_CA_DIR);
#endif
  if (!tlsCert.empty()) {
    args.push_back("--tls-cert");
    args.push_back(tlsCert);
  }
  std::vector<char*> argv;
  // argv points into the strings held by args, so args must stay alive and unchanged until the
  // child has called exec.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  process_ = fakes::ChildProcess::Fork([&] {
    // The child's stdout is discarded; execvp returns only on failure, and the child then exits
    // with 127.
    freopen("/dev/null", "w", stdout);
    execvp(argv[0], argv.data());
    return 127;
  });
  if (!process_.started()) return;
  for (int i = 0; i < 600; ++i) {  // up to 30 s on a busy machine
    std::ifstream in(readyFile);
    std::string line;
    // The file counts only once both ports parse, so a line still being written is retried on the
    // next poll.
    if (in && std::getline(in, line) &&
        std::sscanf(line.c_str(), "READY http=%d https=%d", &httpPort_, &httpsPort_) == 2) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A port of 0 marks an endpoint that never reported ready.
  httpPort_ = 0;
}

// Asked to stop first; killed when it does not within 2 s.
Endpoint::~Endpoint() {
  process_.Kill(SIGTERM);
  // Polls up to 100 times, 20 ms apart.
  for (int i = 0; i < 100 && process_.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::string Endpoint::HttpUrl(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(httpPort_) + pathAndQuery;
}

std::string Endpoint::HttpsUrl(const std::string& pathAndQuery) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort_) + pathAndQuery;
}

std::vector<std::string> Endpoint::Events() const {
  std::vector<std::string> lines;
  std::ifstream in(events_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Endpoint::WaitForEvents(std::size_t n, int timeoutMs) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto lines = Events();
  // Stops as soon as n lines exist; on timeout the caller gets whatever was there, possibly fewer
  // than n.
  while (lines.size() < n && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lines = Events();
  }
  return lines;
}

int UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free loopback port, read back through getsockname; 0 is
  // returned if binding or the lookup fails.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace cvca::testing_endpoint
