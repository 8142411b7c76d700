/*
 * Carries one HTTP(S) request from URL to body. Init checks and splits the URL, opens a session
 * and hands it this object as context for the status callback. AddField collects URL-encoded form
 * fields in a map. Execute posts them through Send, lets ClassifyResponse judge the status line,
 * then reads the body in kReadBuffer chunks up to kMaxResponseBody. Execute releases request,
 * connection and session when it finishes, so each Init serves one Execute.
 */
#include "net/http.h"

#include <charconv>
#include <memory>

#include "base/text.h"
#include "base/utf.h"
#include "frame/format.h"
#include "frame/install_log.h"
#include "net/error_text.h"
#include "net/response.h"
#include "platform/console.h"
#include "platform/errors.h"

#ifndef CVCA_TOLERATE_SERVER_CERTIFICATE_ERRORS
// With the macro left at 0 the constructor sets no security flags, and Send never calls
// SetSecurityFlags.
#define CVCA_TOLERATE_SERVER_CERTIFICATE_ERRORS 0
#endif

namespace cvn {
namespace {

using cvca::platform::GetErrors;

bool IsAsciiAlnum(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'); }

bool IsHostChar(char16_t c) { return IsAsciiAlnum(c) || c == u'-' || c == u'_' || c == u':' || c == u'.' || c == u'/'; }

// A port written after the last ":" of the host: 1 to 65535, digits only.
std::uint16_t SplitPort(std::u16string& host) {
  // Only up to five digits after the last colon count. For example, "example.org:8443" becomes
  // "example.org" with port 8443. "example.org:0", "example.org:99999" and a trailing colon leave
  // the host untouched and give 0.
  const auto colon = host.rfind(u':');
  if (colon == std::u16string::npos || colon + 1 == host.size() || host.size() - colon - 1 > 5) return 0;
  std::uint32_t port = 0;
  for (std::size_t i = colon + 1; i < host.size(); ++i) {
    if (host[i] < u'0' || host[i] > u'9') return 0;
    port = port * 10 + (host[i] - u'0');
  }
  if (port == 0 || port > 65535) return 0;
  host.resize(colon);
  return static_cast<std::uint16_t>(port);
}

}  // namespace

bool IsValidWebPath(std::u16string url) {
  std::size_t i = 0;
  if (url.starts_with(u"https://")) {
    i = 8;
  } else if (url.starts_with(u"http://")) {
    i = 7;
  } else {
    return false;
  }
  if (i >= url.size() || !IsAsciiAlnum(url[i])) return false;
  // The host run ends at the first "/", which the expression needs.
  for (++i; i < url.size() && url[i] != u'/'; ++i) {
    if (!IsHostChar(url[i])) return false;
  }
  if (i == url.size()) return false;
  for (; i < url.size(); ++i) {
    if (url[i] == u'\r' || url[i] == u'\n') return false;
  }
  return true;
}

cvca::Status UrlEncode(const std::u16string& text, std::string& output) {
  std::string utf8;
  const cvca::Status hr = Utf16ToUtf8(text, utf8);
  if (cvca::Failed(hr)) return hr;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(utf8.size() * 3);
  // Each byte of the UTF-8 form is encoded alone. So "é" (C3 A9) becomes "%C3%A9", and a space
  // becomes "%20", not "+".
  for (const char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    if (IsAsciiAlnum(b)) {
      encoded.push_back(ch);
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[b >> 4]);
      encoded.push_back(kHex[b & 0xF]);
    }
  }
  output = std::move(encoded);
  return cvca::kStatusOk;
}

CHttp::CHttp() : m_securityFlags(CVCA_TOLERATE_SERVER_CERTIFICATE_ERRORS ? kTolerantSecurityFlags : 0) {}

CHttp::~CHttp() = default;

// Keeps only the resolving, resolved, connecting and secure-failure notifications in m_lastStatus.
// Context is the CHttp pointer given by SetContextValue in Init and Send.
void CHttp::StatusCallback(void* context, std::uint32_t notification) {
  if (context == nullptr) return;
  namespace s = cvca::platform::http_status;
  switch (notification) {
    case s::kResolvingName:
    case s::kNameResolved:
    case s::kConnectingToServer:
    case s::kSecureFailure: static_cast<CHttp*>(context)->m_lastStatus = notification; break;
    default: break;
  }
}

cvca::Status CHttp::Init(const std::u16string& method, const std::u16string& url) {
  if (!IsValidWebPath(url)) {
    InstallLog::ErrorW(u"Invalid web path given to Init (or bad regex): [ %s ].", url);
    return cvca::CVN_E_INVALID_WEB_PATH;
  }
  m_verb = method;
  const auto i = url.find(u"://");
  m_scheme = url.substr(0, i);
  const auto j = url.find(u'/', i + 3);
  m_host = url.substr(i + 3, j - (i + 3));
  m_path = url.substr(j);
  m_urlPort = SplitPort(m_host);

  m_session = cvca::platform::GetHttp().Open(m_userAgent);
  // m_port follows the scheme, then a port written in the URL overrides it; both happen even when
  // the session failed to open.
  if (m_scheme == u"https") m_port = 443;
  if (m_scheme == u"http") m_port = 80;
  if (m_urlPort != 0) m_port = m_urlPort;
  if (!m_session) return cvca::kStatusUnexpected;

  const char* failedLine = nullptr;
  if (!m_session->SetTimeouts(m_resolveTimeout, m_connectTimeout, m_sendTimeout, m_receiveTimeout)) {
    failedLine = "cvn::CHttp::Init: WinHttpSetTimeouts failed";
  } else if (!m_session->SetStatusCallback(&CHttp::StatusCallback)) {
    failedLine = "cvn::CHttp::Init: WinHttpSetStatusCallbacks failed";
  } else if (!m_session->SetConnectRetries(10)) {
    failedLine = "cvn::CHttp::Init: WinHttpSetOption Connect Retries failed";
  } else if (!m_session->SetContextValue(this)) {
    failedLine = "cvn::CHttp::Init: WinHttpSetOption ContextValue failed";
  }
  if (failedLine == nullptr) return cvca::kStatusOk;

  // The last error is read once before formatting and set back afterwards, so the caller still
  // sees the failing call's error.
  const std::uint32_t error = GetErrors().GetLastError();
  std::u16string text;
  FormatPlatformError(error, text);
  GetErrors().SetLastError(error);
  InstallLog::Error("%s", failedLine);
  if (!text.empty()) InstallLog::ErrorW(u" http error message %s", text);
  return cvca::StatusFromWin32(error);
}

cvca::Status CHttp::AddField(const std::u16string& name, const std::u16string& value) {
  std::string encodedName;
  cvca::Status hr = UrlEncode(name, encodedName);
  // A duplicate encoded name is refused with kStatusFail and the first value is kept. An empty
  // name stores its value as raw UTF-8, which FormBody writes without "name=".
  if (m_formFields.contains(encodedName)) return cvca::kStatusFail;
  std::string encodedValue;
  if (!name.empty()) {
    hr = UrlEncode(value, encodedValue);
  } else {
    Utf16ToUtf8(value, encodedValue);
  }
  m_formFields.emplace(std::move(encodedName), std::move(encodedValue));
  return hr;
}

cvca::Status CHttp::AddField(const std::u16string& name, std::uint32_t value) {
  return AddField(name, cvca::WideDecimal(value));
}

cvca::Status CHttp::AddField(const std::u16string& name, std::uint64_t value) {
  return AddField(name, cvca::WideDecimal(value));
}

std::string CHttp::FormBody() const {
  std::string body;
  bool first = true;
  for (const auto& [name, value] : m_formFields) {
    if (!first) body.push_back('&');
    first = false;
    if (!name.empty()) {
      body += name;
      body.push_back('=');
    }
    body += value;
  }
  return body;
}

cvca::Status CHttp::Send(std::unique_ptr<cvca::platform::HttpConnection>& connection,
                    std::unique_ptr<cvca::platform::HttpRequest>& request) {
  // The port is set again from the scheme and URL port. A scheme other than http or https keeps
  // flags 0 and the current m_port.
  std::uint32_t flags = 0;
  if (m_scheme == u"https") {
    flags = cvca::platform::kHttpFlagSecure | cvca::platform::kHttpFlagRefresh;
    m_port = m_urlPort != 0 ? m_urlPort : 443;
  } else if (m_scheme == u"http") {
    flags = cvca::platform::kHttpFlagRefresh;
    m_port = m_urlPort != 0 ? m_urlPort : 80;
  }
  // Without a host the session is dropped, so nothing more can be sent until Init runs again.
  if (m_host.empty()) {
    m_session.reset();
    return cvca::kStatusFail;
  }
  InstallLog::TraceW(TRACE_NETWORK, u"Making remote request: %s", m_host);
  if (m_session) connection = m_session->Connect(m_host, m_port);
  if (!connection) return cvca::kStatusFail;
  connection->SetContextValue(this);
  request = connection->OpenRequest(m_verb, m_path, flags);
  if (!request) return cvca::kStatusFail;
  if (m_securityFlags != 0) request->SetSecurityFlags(m_securityFlags);

  const std::string body = FormBody();
  if (!request->Send(body, this, kMaxResponseBody + kReadBuffer + 1)) {
    const std::uint32_t error = GetErrors().GetLastError();
    namespace e = cvca::platform::http_error;
    // Name-resolution and connection failures return CVN_E_HTTP_UNREACHABLE with the library's
    // text. Any other send error returns kStatusFail with the platform's text.
    if (error == e::kNameNotResolved || error == e::kCannotConnect || error == e::kConnectionError) {
      FormatStatusCode(cvca::CVN_E_HTTP_UNREACHABLE, m_errorText);
      return cvca::CVN_E_HTTP_UNREACHABLE;
    }
    FormatPlatformError(error, m_errorText);
    return cvca::kStatusFail;
  }
  return cvca::kStatusOk;
}

cvca::Status CHttp::Execute(std::int32_t& status, std::string& body) {
  std::unique_ptr<cvca::platform::HttpConnection> connection;
  std::unique_ptr<cvca::platform::HttpRequest> request;
  cvca::Status hr = Send(connection, request);
  if (cvca::Succeeded(hr)) hr = ClassifyResponse(*request, status, m_errorText);
  // A 304 answer has no body to read, so the caller's body is left as it was.
  if (cvca::Succeeded(hr) && status != 304) {
    body.clear();
    const auto buffer = std::make_unique<char[]>(kReadBuffer);
    for (;;) {
      std::size_t read = 0;
      if (!request->ReadData(buffer.get(), kReadBuffer, read)) {
        FormatPlatformError(GetErrors().GetLastError(), m_errorText);
        hr = cvca::CVN_E_HTTP_READ;
        break;
      }
      if (read == 0) break;
      // Written as a subtraction so the check cannot overflow. For example, with 1048000 bytes
      // held, a read of 8192 exceeds the 576 left and stops with CVN_E_HTTP_READ, keeping what was
      // read.
      if (read > kMaxResponseBody - body.size()) {
        // Nobody reads a body this large; stop before it eats the memory.
        FormatStatusText(cvca::CVN_E_HTTP_READ, m_errorText);
        hr = cvca::CVN_E_HTTP_READ;
        break;
      }
      body.append(buffer.get(), read);
    }
  }
  if (cvca::Failed(hr)) {
    if (const auto line = cvca::fmt::SprintfW(u"Error occured, 0x%08x: %s", static_cast<std::uint32_t>(hr),
                                              m_errorText)) {
      cvca::platform::GetConsole().WriteStdout(cvca::WideToLatin1(*line));
    }
  }
  // The connection's context value is cleared, then request, connection and session are released
  // in that order. Without a session a later Send fails, so another request needs Init.
  if (connection) connection->SetContextValue(nullptr);
  request.reset();
  connection.reset();
  m_session.reset();
  return hr;
}

cvca::Status CHttp::ExecuteString(std::int32_t& status, std::string& body) {
  std::string bytes;
  const cvca::Status hr = Execute(status, bytes);
  // An empty body leaves the caller's string untouched, so a 304 or an empty answer keeps what it
  // held.
  if (!bytes.empty()) body = std::move(bytes);
  return hr;
}

cvca::Status CHttp::ExecuteWString(std::int32_t& status, std::u16string& body) {
  std::string narrow;
  const cvca::Status hr = ExecuteString(status, narrow);
  // A body that is not valid UTF-8 gives kStatusInvalidArg and leaves the caller's text unchanged.
  if (cvca::Succeeded(hr) && !narrow.empty()) return Utf8ToUtf16(narrow, body);
  return hr;
}

}  // namespace cvn
