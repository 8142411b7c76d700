// A small synchronous HTTP(S) client: one object, one request. It checks the
// URL, encodes form fields, posts them and classifies the answer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "frame/status.h"
#include "platform/http_transport.h"

namespace cvn {

inline constexpr char16_t kUserAgent[] = u"CorvaneShield/3.0.3.6858";
// The body of an answer is never used beyond this size.
inline constexpr std::size_t kMaxResponseBody = std::size_t{1} << 20;
inline constexpr std::size_t kReadBuffer = 8192;
// Default time-outs in milliseconds: one request costs at most about a minute.
inline constexpr std::int32_t kResolveTimeoutMs = 10000;
inline constexpr std::int32_t kConnectTimeoutMs = 10000;
inline constexpr std::int32_t kSendTimeoutMs = 30000;
inline constexpr std::int32_t kReceiveTimeoutMs = 30000;
// Certificate errors tolerated by a build for private endpoints
// (CVCA_TOLERATE_SERVER_CERTIFICATE_ERRORS); others verify certificate and name.
inline constexpr std::uint32_t kTolerantSecurityFlags = 0x3300;

// "http" or "https", "://", a letter or digit, a run of letters, digits and
// "-_:./", a "/", then anything but CR and LF up to the end.
bool IsValidWebPath(std::u16string url);
// UTF-8 bytes, every byte but ASCII letters and digits as "%XX".
cvca::Status UrlEncode(const std::u16string& text, std::string& output);

class CHttp {
 public:
  CHttp();
  ~CHttp();
  CHttp(const CHttp&) = delete;
  CHttp& operator=(const CHttp&) = delete;

  cvca::Status Init(const std::u16string& method, const std::u16string& url);
  cvca::Status AddField(const std::u16string& name, const std::u16string& value);
  cvca::Status AddField(const std::u16string& name, std::uint32_t value);
  cvca::Status AddField(const std::u16string& name, std::uint64_t value);
  // The fields in ascending byte order of their encoded names, joined by "&".
  std::string FormBody() const;

  cvca::Status Execute(std::int32_t& status, std::string& body);
  cvca::Status ExecuteString(std::int32_t& status, std::string& body);
  cvca::Status ExecuteWString(std::int32_t& status, std::u16string& body);

  static void StatusCallback(void* context, std::uint32_t notification);

  std::u16string m_userAgent = kUserAgent;
  std::u16string m_scheme = u"https";
  std::u16string m_host;
  std::u16string m_path = u"/";
  std::uint16_t m_port = 443;
  std::uint16_t m_urlPort = 0;  // port written in the URL, 0 when none
  std::u16string m_verb = u"GET";
  std::map<std::string, std::string> m_formFields;
  std::unique_ptr<cvca::platform::HttpSession> m_session;
  std::uint32_t m_lastStatus = 0;
  std::int32_t m_resolveTimeout = kResolveTimeoutMs;
  std::int32_t m_connectTimeout = kConnectTimeoutMs;
  std::int32_t m_sendTimeout = kSendTimeoutMs;
  std::int32_t m_receiveTimeout = kReceiveTimeoutMs;
  std::uint32_t m_securityFlags;
  std::u16string m_errorText;

 private:
  cvca::Status Send(std::unique_ptr<cvca::platform::HttpConnection>& connection,
               std::unique_ptr<cvca::platform::HttpRequest>& request);
};

}  // namespace cvn
