// Runs tools/event-endpoint on 127.0.0.1 with free ports for a test's scope.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/child_process.h"

namespace cvca::fakes {

class Endpoint {
 public:
  // query: applied to requests without a query of their own ("" = answer 200).
  // tlsCert: the HTTPS certificate's kind (the endpoint's --tls-cert); "" is
  // the one the client of this build trusts, issued by the build's test CA.
  explicit Endpoint(const std::filesystem::path& dir, const std::string& query = "", const std::string& tlsCert = "");
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  bool ready() const { return httpPort_ > 0; }
  int httpPort() const { return httpPort_; }
  int httpsPort() const { return httpsPort_; }
  std::string HttpUrl(const std::string& pathAndQuery) const;
  std::string HttpsUrl(const std::string& pathAndQuery) const;
  // The JSON lines received so far (whole lines only).
  std::vector<std::string> Events() const;
  // Waits until at least n lines were written (the endpoint records before it
  // answers); what arrived when they do not come within the bound.
  std::vector<std::string> WaitForEvents(std::size_t n) const;

 private:
  std::filesystem::path events_;
  fakes::ChildProcess process_;
  int httpPort_ = 0;
  int httpsPort_ = 0;
};

// True when this build's library trusts a throw-away test CA whose key the
// endpoint can issue from (CVCA_HTTPS_TEST_CA); without it no HTTPS server
// here has a certificate the library accepts.
bool HaveTestCa();

// A loopback port that refuses connections while the object lives: bound
// here and never listened on, so no other process can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace cvca::fakes
