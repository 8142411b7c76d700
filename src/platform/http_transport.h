// The HTTP transport: a session, its connections and their requests, shaped
// after the Windows HTTP service. Every operation that fails leaves a Windows
// error number (12000 range for network failures) as the thread's last error.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/seam.h"

namespace cvca::platform {

namespace http_error {
inline constexpr std::uint32_t kTimeout = 12002;
inline constexpr std::uint32_t kInternalError = 12004;
inline constexpr std::uint32_t kInvalidUrl = 12005;
inline constexpr std::uint32_t kUnrecognizedScheme = 12006;
inline constexpr std::uint32_t kNameNotResolved = 12007;
inline constexpr std::uint32_t kOperationCancelled = 12017;
inline constexpr std::uint32_t kCannotConnect = 12029;
inline constexpr std::uint32_t kConnectionError = 12030;
inline constexpr std::uint32_t kIncorrectHandleState = 12019;
inline constexpr std::uint32_t kInvalidServerResponse = 12152;
inline constexpr std::uint32_t kSecureFailure = 12175;
}  // namespace http_error

// Notifications passed to the status callback.
namespace http_status {
inline constexpr std::uint32_t kResolvingName = 0x1;
inline constexpr std::uint32_t kNameResolved = 0x2;
inline constexpr std::uint32_t kConnectingToServer = 0x4;
inline constexpr std::uint32_t kConnectedToServer = 0x8;
inline constexpr std::uint32_t kSecureFailure = 0x10000;
}  // namespace http_status

// Request flags.
inline constexpr std::uint32_t kHttpFlagRefresh = 0x00000100;
inline constexpr std::uint32_t kHttpFlagSecure = 0x00800000;

// Security flags of a request: certificate errors that are tolerated.
inline constexpr std::uint32_t kIgnoreUnknownCa = 0x100;
inline constexpr std::uint32_t kIgnoreCertWrongUsage = 0x200;
inline constexpr std::uint32_t kIgnoreCertCnInvalid = 0x1000;
inline constexpr std::uint32_t kIgnoreCertDateInvalid = 0x2000;

// Called with the context value of the handle and the notification.
using HttpStatusCallback = void (*)(void* context, std::uint32_t notification);

class HttpRequest {
 public:
  virtual ~HttpRequest() = default;  // closes the request
  virtual bool SetSecurityFlags(std::uint32_t flags) = 0;
  // Sends the request line, the headers and the body. A transport that takes
  // the answer in one go keeps at most responseLimit bytes of its body;
  // reading beyond them fails.
  virtual bool Send(std::string_view body, void* context, std::size_t responseLimit) = 0;
  // Waits for the status line and headers of the answer.
  virtual bool ReceiveResponse() = 0;
  // The status code as decimal text.
  virtual bool QueryStatusCode(std::u16string& text) = 0;
  // Delivers the next bytes of the body; 0 bytes mark its end.
  virtual bool ReadData(char* buffer, std::size_t size, std::size_t& read) = 0;
};

class HttpConnection {
 public:
  virtual ~HttpConnection() = default;  // closes the connection
  virtual bool SetContextValue(void* context) = 0;
  // Null on failure.
  virtual std::unique_ptr<HttpRequest> OpenRequest(std::u16string_view verb, std::u16string_view path,
                                                   std::uint32_t flags) = 0;
};

class HttpSession {
 public:
  virtual ~HttpSession() = default;  // closes the session
  // Milliseconds; 0 means no limit.
  virtual bool SetTimeouts(std::int32_t resolve, std::int32_t connect, std::int32_t send,
                           std::int32_t receive) = 0;
  virtual bool SetStatusCallback(HttpStatusCallback callback) = 0;
  virtual bool SetConnectRetries(std::uint32_t retries) = 0;
  virtual bool SetContextValue(void* context) = 0;
  // Null on failure.
  virtual std::unique_ptr<HttpConnection> Connect(std::u16string_view host, std::uint16_t port) = 0;
};

class Http {
 public:
  virtual ~Http() = default;
  // A synchronous session with the system's default proxy setting; null on failure.
  virtual std::unique_ptr<HttpSession> Open(std::u16string_view userAgent) = 0;
};

inline Http& GetHttp() { return Get<Http>(); }

}  // namespace cvca::platform
