// The HTTP transport on the Windows HTTP service: thin wrappers over the
// session, connection and request handles. Failures leave WinHTTP's error
// number as the thread's last error.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "platform/http_transport.h"

namespace cvca::platform {
namespace {

std::atomic<HttpStatusCallback> g_callback{nullptr};

void CALLBACK StatusThunk(HINTERNET, DWORD_PTR context, DWORD code, LPVOID, DWORD) {
  const HttpStatusCallback callback = g_callback.load();
  if (callback != nullptr && context != 0) callback(reinterpret_cast<void*>(context), code);
}

std::wstring Wide(std::u16string_view text) { return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size()); }

bool Valid(HINTERNET handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// One WinHTTP handle, closed once.
class Handle {
 public:
  explicit Handle(HINTERNET handle) : handle_(handle) {}
  ~Handle() {
    if (Valid(handle_)) WinHttpCloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return handle_; }

  bool SetContextValue(void* context) {
    DWORD_PTR value = reinterpret_cast<DWORD_PTR>(context);
    return WinHttpSetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value) != FALSE;
  }

 private:
  HINTERNET handle_;
};

class WinHttpRequest final : public HttpRequest {
 public:
  explicit WinHttpRequest(HINTERNET handle) : handle_(handle) {}
  bool SetSecurityFlags(std::uint32_t flags) override {
    DWORD value = flags;
    return WinHttpSetOption(handle_.get(), WINHTTP_OPTION_SECURITY_FLAGS, &value, sizeof value) != FALSE;
  }
  bool Send(std::string_view body, void* context, std::size_t) override {
    void* data = body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data());
    const auto length = static_cast<DWORD>(body.size());
    return WinHttpSendRequest(handle_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, length, length,
                              reinterpret_cast<DWORD_PTR>(context)) != FALSE;
  }
  bool ReceiveResponse() override { return WinHttpReceiveResponse(handle_.get(), nullptr) != FALSE; }
  bool QueryStatusCode(std::u16string& text) override {
    wchar_t buffer[512] = {};
    DWORD length = sizeof buffer;
    if (!WinHttpQueryHeaders(handle_.get(), WINHTTP_QUERY_STATUS_CODE, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &length,
                             WINHTTP_NO_HEADER_INDEX)) {
      return false;
    }
    buffer[511] = 0;
    text = reinterpret_cast<const char16_t*>(buffer);
    return true;
  }
  bool ReadData(char* buffer, std::size_t size, std::size_t& read) override {
    DWORD n = 0;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(size, 0x7FFFFFFF));
    if (!WinHttpReadData(handle_.get(), buffer, want, &n)) return false;
    read = n;
    return true;
  }

 private:
  Handle handle_;
};

class WinHttpConnection final : public HttpConnection {
 public:
  explicit WinHttpConnection(HINTERNET handle) : handle_(handle) {}
  bool SetContextValue(void* context) override { return handle_.SetContextValue(context); }
  std::unique_ptr<HttpRequest> OpenRequest(std::u16string_view verb, std::u16string_view path,
                                           std::uint32_t flags) override {
    const std::wstring v = Wide(verb), p = Wide(path);
    HINTERNET request = WinHttpOpenRequest(handle_.get(), v.c_str(), p.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!Valid(request)) return nullptr;
    return std::make_unique<WinHttpRequest>(request);
  }

 private:
  Handle handle_;
};

class WinHttpSessionHandle final : public HttpSession {
 public:
  explicit WinHttpSessionHandle(HINTERNET handle) : handle_(handle) {}
  bool SetTimeouts(std::int32_t resolve, std::int32_t connect, std::int32_t send, std::int32_t receive) override {
    return WinHttpSetTimeouts(handle_.get(), resolve, connect, send, receive) != FALSE;
  }
  bool SetStatusCallback(HttpStatusCallback callback) override {
    g_callback.store(callback);
    return WinHttpSetStatusCallback(handle_.get(), &StatusThunk, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) !=
           WINHTTP_INVALID_STATUS_CALLBACK;
  }
  bool SetConnectRetries(std::uint32_t retries) override {
    DWORD value = retries;
    if (WinHttpSetOption(handle_.get(), WINHTTP_OPTION_CONNECT_RETRIES, &value, sizeof value) != FALSE) return true;
    // A WinHTTP that does not know the option (Wine's) has no connect retries
    // to set: the session works without them, so the setting is not a failure.
    if (GetLastError() == ERROR_WINHTTP_INVALID_OPTION) {
      SetLastError(ERROR_SUCCESS);
      return true;
    }
    return false;
  }
  bool SetContextValue(void* context) override { return handle_.SetContextValue(context); }
  std::unique_ptr<HttpConnection> Connect(std::u16string_view host, std::uint16_t port) override {
    const std::wstring h = Wide(host);
    HINTERNET connection = WinHttpConnect(handle_.get(), h.c_str(), port, 0);
    if (!Valid(connection)) return nullptr;
    return std::make_unique<WinHttpConnection>(connection);
  }

 private:
  Handle handle_;
};

class WinHttp final : public Http {
 public:
  std::unique_ptr<HttpSession> Open(std::u16string_view userAgent) override {
    const std::wstring agent = Wide(userAgent);
    HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (!Valid(session)) return nullptr;
    return std::make_unique<WinHttpSessionHandle>(session);
  }
};

}  // namespace

template <>
Http& Seam<Http>::Default() {
  static WinHttp http;
  return http;
}

}  // namespace cvca::platform
