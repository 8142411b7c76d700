// A scripted HTTP transport: records what the client asks of it and answers
// from a script the test prepares.
#pragma once
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/http_transport.h"

namespace cvca::fakes {

// Each field is read when the matching call runs, so a test can change it between calls. Error
// fields store their nonzero value as the last error, and each bool field fails its call with a
// fixed error number.
struct FakeHttpScript {
  // Failures, as the Windows error number to report; 0 succeeds.
  bool openFails = false;
  // A nonzero value makes the matching session setter report it and return false before it records
  // anything, so the log keeps its initial value.
  std::uint32_t timeoutsError = 0, callbackError = 0, retriesError = 0, contextError = 0;
  bool connectFails = false, openRequestFails = false;
  std::uint32_t sendError = 0;
  bool receiveFails = false;
  bool queryFails = false;
  std::u16string statusText = u"200";
  std::string body;
  // By default this is the largest size_t, so reads never fail. With a 25-byte body and a limit of
  // 10, reads deliver 10 bytes in total, and the next read fails with readError.
  std::size_t failReadAfter = static_cast<std::size_t>(-1);  // bytes delivered before a read fails
  std::uint32_t readError = 12030;
};

// Each field holds the arguments of the latest call of its kind, and a later call overwrites them;
// connectionContexts appends instead. The open counts rise in constructors and fall in
// destructors, so zero at the end means every handle was released.
struct FakeHttpLog {
  std::u16string userAgent;
  // These stay at -1 unless SetTimeouts succeeds.
  std::int32_t timeouts[4] = {-1, -1, -1, -1};
  platform::HttpStatusCallback callback = nullptr;
  std::uint32_t retries = 0;
  void* sessionContext = nullptr;
  std::u16string host;
  std::uint16_t port = 0;
  std::vector<void*> connectionContexts;
  std::u16string verb, path;
  // This stays all bits set until OpenRequest records the flags it was given.
  std::uint32_t flags = 0xFFFFFFFF;
  std::optional<std::uint32_t> securityFlags;
  std::optional<std::string> sentBody;
  void* sendContext = nullptr;
  std::size_t responseLimit = 0;
  int reads = 0;
  // This is a byte offset into script.body, shared by every request of this fake and never reset,
  // so a second request continues where the first one stopped.
  std::size_t delivered = 0;
  int sessionsOpen = 0, connectionsOpen = 0, requestsOpen = 0;
  // This counts successful Open calls over the test's life, while sessionsOpen counts only live
  // sessions.
  int sessionsOpened = 0;
};

// Open yields a Session, Connect yields a Connection, and OpenRequest yields a Request. Each holds
// a reference to this FakeHttp, which must therefore outlive them.
class FakeHttp final : public platform::Http {
 public:
  FakeHttpScript script;
  FakeHttpLog log;

  // The user agent is recorded even when opening fails. A failed open returns null without setting
  // a last error.
  std::unique_ptr<platform::HttpSession> Open(std::u16string_view userAgent) override {
    log.userAgent = userAgent;
    if (script.openFails) return nullptr;
    ++log.sessionsOpened;
    return std::make_unique<Session>(*this);
  }

 private:
  // Stores the error through whichever Errors is installed and returns false, so callers can write
  // return Fail(x).
  static bool Fail(std::uint32_t error) {
    platform::GetErrors().SetLastError(error);
    return false;
  }

  class Request final : public platform::HttpRequest {
   public:
    explicit Request(FakeHttp& h) : h_(h) { ++h_.log.requestsOpen; }
    ~Request() override { --h_.log.requestsOpen; }
    bool SetSecurityFlags(std::uint32_t flags) override {
      h_.log.securityFlags = flags;
      return true;
    }
    bool Send(std::string_view body, void* context, std::size_t limit) override {
      h_.log.sentBody = std::string(body);
      h_.log.sendContext = context;
      h_.log.responseLimit = limit;
      if (h_.script.sendError != 0) return Fail(h_.script.sendError);
      return true;
    }
    bool ReceiveResponse() override { return h_.script.receiveFails ? Fail(12002) : true; }
    bool QueryStatusCode(std::u16string& text) override {
      if (h_.script.queryFails) return Fail(12150);
      text = h_.script.statusText;
      return true;
    }
    // With a 25-byte body and 10-byte reads, the calls deliver 10, 10, 5 and then 0 bytes at the
    // end. With failReadAfter set to 15, they deliver 10 and then 5, and the third read fails.
    bool ReadData(char* buffer, std::size_t size, std::size_t& read) override {
      ++h_.log.reads;
      auto& at = h_.log.delivered;
      // The check comes before any copy, so the failing read delivers nothing and leaves read
      // untouched.
      if (at >= h_.script.failReadAfter) return Fail(h_.script.readError);
      std::size_t n = std::min(size, h_.script.body.size() - at);
      n = std::min(n, h_.script.failReadAfter - at);
      std::memcpy(buffer, h_.script.body.data() + at, n);
      at += n;
      read = n;
      return true;
    }

   private:
    FakeHttp& h_;
  };

  class Connection final : public platform::HttpConnection {
   public:
    explicit Connection(FakeHttp& h) : h_(h) { ++h_.log.connectionsOpen; }
    ~Connection() override { --h_.log.connectionsOpen; }
    // This always succeeds and appends, so a test sees every context in the order it was set.
    bool SetContextValue(void* context) override {
      h_.log.connectionContexts.push_back(context);
      return true;
    }
    // Verb, path and flags are recorded before the failure check, so the log shows the request
    // even when it is refused.
    std::unique_ptr<platform::HttpRequest> OpenRequest(std::u16string_view verb, std::u16string_view path,
                                                       std::uint32_t flags) override {
      h_.log.verb = verb;
      h_.log.path = path;
      h_.log.flags = flags;
      if (h_.script.openRequestFails) {
        Fail(12005);
        return nullptr;
      }
      return std::make_unique<Request>(h_);
    }

   private:
    FakeHttp& h_;
  };

  class Session final : public platform::HttpSession {
   public:
    explicit Session(FakeHttp& h) : h_(h) { ++h_.log.sessionsOpen; }
    ~Session() override { --h_.log.sessionsOpen; }
    bool SetTimeouts(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) override {
      if (h_.script.timeoutsError != 0) return Fail(h_.script.timeoutsError);
      h_.log.timeouts[0] = a;
      h_.log.timeouts[1] = b;
      h_.log.timeouts[2] = c;
      h_.log.timeouts[3] = d;
      return true;
    }
    bool SetStatusCallback(platform::HttpStatusCallback callback) override {
      if (h_.script.callbackError != 0) return Fail(h_.script.callbackError);
      h_.log.callback = callback;
      return true;
    }
    bool SetConnectRetries(std::uint32_t retries) override {
      if (h_.script.retriesError != 0) return Fail(h_.script.retriesError);
      h_.log.retries = retries;
      return true;
    }
    bool SetContextValue(void* context) override {
      if (h_.script.contextError != 0) return Fail(h_.script.contextError);
      h_.log.sessionContext = context;
      return true;
    }
    // Host and port are recorded before the failure check, so a refused connect still shows its
    // target.
    std::unique_ptr<platform::HttpConnection> Connect(std::u16string_view host, std::uint16_t port) override {
      h_.log.host = host;
      h_.log.port = port;
      if (h_.script.connectFails) {
        Fail(12029);
        return nullptr;
      }
      return std::make_unique<Connection>(h_);
    }

   private:
    FakeHttp& h_;
  };
};

}  // namespace cvca::fakes
