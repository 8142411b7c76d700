#include "e2e/endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "fakes/wait_until.h"

// The interpreter the build found (tests/CMakeLists.txt), else the one on the path.
#ifndef CVCA_PYTHON
#define CVCA_PYTHON "python3"
#endif

namespace cvca::fakes {

namespace {
// Its start runs Python and openssl twice: on a machine busy with builds that
// has taken half a minute.
constexpr std::chrono::seconds kStartBound{120};
}  // namespace

#ifdef CVCA_HTTPS_TEST_CA_DIR
bool HaveTestCa() { return true; }
#else
bool HaveTestCa() { return false; }
#endif

Endpoint::Endpoint(const std::filesystem::path& dir, const std::string& query, const std::string& tlsCert)
    : events_(dir / "events.jsonl") {
  const std::string script = std::string(CVCA_SOURCE_DIR) + "/tools/event-endpoint/event_endpoint.py";
  const std::string readyFile = (dir / "endpoint.ready").string();
  std::vector<std::string> args = {CVCA_PYTHON, script, "--events", events_.string(), "--port-file", readyFile};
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
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Only async-signal-safe calls between fork and exec: other threads of the
  // test may hold the locks of stdio or the heap.
  process_ = fakes::ChildProcess::Fork([&] {
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0) ::dup2(devNull, STDOUT_FILENO);
    execvp(argv[0], argv.data());
    return 127;
  });
  if (!process_.started()) return;
  // One that died (its reason is on standard error) is not waited for.
  int http = 0, https = 0;
  const bool settled = fakes::WaitUntil([&] {
    std::ifstream in(readyFile);
    std::string line;
    if (in && std::getline(in, line) && std::sscanf(line.c_str(), "READY http=%d https=%d", &http, &https) == 2) {
      return true;
    }
    return !process_.Running();
  }, kStartBound);
  if (http > 0 && process_.Running()) {
    httpPort_ = http;
    httpsPort_ = https;
  } else if (!settled) {
    process_.Kill(SIGUSR1);  // it prints where it hangs, before the SIGTERM that follows
  }
}

// Asked to stop first (it removes its scratch folder); killed when it does not within 2 s.
Endpoint::~Endpoint() {
  process_.Kill(SIGTERM);
  fakes::WaitUntil([&] { return !process_.Running(); }, std::chrono::seconds(2));
}

std::string Endpoint::HttpUrl(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(httpPort_) + pathAndQuery;
}

std::string Endpoint::HttpsUrl(const std::string& pathAndQuery) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort_) + pathAndQuery;
}

std::vector<std::string> Endpoint::Events() const {
  std::ifstream in(events_, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  // A line the endpoint is still writing has no line feed yet.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::vector<std::string> Endpoint::WaitForEvents(std::size_t n) const {
  std::vector<std::string> lines;
  fakes::WaitUntil([&] {
    lines = Events();
    return lines.size() >= n;
  });
  return lines;
}

RefusingPort::RefusingPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port_ = ntohs(addr.sin_port);
  }
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace cvca::fakes
