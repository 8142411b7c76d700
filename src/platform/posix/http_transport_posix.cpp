// The HTTP transport on libcurl. The request goes out and its answer comes in
// within Send (libcurl's easy interface does both in one transfer); the answer
// is kept up to the caller's limit and handed out by ReceiveResponse,
// QueryStatusCode and ReadData as the Windows HTTP service would. Failures are
// reported with the Windows HTTP service's error numbers.
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/openssl.h"
#include "base/owners.h"
#include "base/utf.h"
#include "cvca/https_root.h"
#include "platform/errors.h"
#include "platform/http_transport.h"

namespace cvca::platform {
namespace {

struct SessionSettings {
  std::string userAgent;
  std::int32_t resolve = 0, connect = 0, send = 0, receive = 0;
  HttpStatusCallback callback = nullptr;
  std::uint32_t retries = 0;
};

bool Fail(std::uint32_t error) {
  GetErrors().SetLastError(error);
  return false;
}

// The certificate errors a request's security flags tolerate.
bool Tolerated(int error, std::uint32_t flags) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return (flags & kIgnoreUnknownCa) != 0;
    case X509_V_ERR_INVALID_PURPOSE: return (flags & kIgnoreCertWrongUsage) != 0;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED: return (flags & kIgnoreCertDateInvalid) != 0;
    default: return false;
  }
}

int VerifyCallback(int ok, X509_STORE_CTX* store) {
  if (ok != 0) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl == nullptr) return 0;
  const auto* flags = static_cast<const std::uint32_t*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (flags == nullptr || !Tolerated(X509_STORE_CTX_get_error(store), *flags)) return 0;
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

// The build's extra root (kHttpsExtraRoot), parsed once; null when there is none.
X509* ExtraRoot() {
  static const X509Owner root = [] {
    X509Owner cert;
    if (kHttpsExtraRoot[0] == '\0') return cert;
    const BioOwner bio = MemoryBio(kHttpsExtraRoot);
    if (bio) cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    return cert;
  }();
  return root.get();
}

bool ToleratesAny(std::uint32_t flags) {
  return (flags & (kIgnoreUnknownCa | kIgnoreCertWrongUsage | kIgnoreCertDateInvalid)) != 0;
}

// Runs after libcurl has loaded the system's roots into the context: adds the
// extra root and, for tolerant security flags, the callback that forgives
// what they name.
CURLcode SslContextFunction(CURL*, void* context, void* flags) {
  auto* ctx = static_cast<SSL_CTX*>(context);
  if (X509* root = ExtraRoot()) {
    if (X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), root) != 1) return CURLE_SSL_CACERT_BADFILE;
  }
  if (ToleratesAny(*static_cast<const std::uint32_t*>(flags))) {
    SSL_CTX_set_app_data(ctx, flags);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &VerifyCallback);
  }
  return CURLE_OK;
}

// Bytes outside the request-target's safe set are escaped; the rest as given.
std::string EscapePath(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto b = static_cast<unsigned char>(ch);
    if (b <= 0x20 || b >= 0x7F || ch == '"' || ch == '<' || ch == '>' || ch == '\\' || ch == '^' || ch == '`' ||
        ch == '{' || ch == '|' || ch == '}') {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

class CurlRequest final : public HttpRequest {
 public:
  CurlRequest(std::shared_ptr<const SessionSettings> settings, std::string host, std::uint16_t port,
              std::string verb, std::string path, std::uint32_t flags)
      : settings_(std::move(settings)),
        host_(std::move(host)),
        port_(port),
        verb_(std::move(verb)),
        path_(std::move(path)),
        flags_(flags) {}

  bool SetSecurityFlags(std::uint32_t flags) override {
    securityFlags_ = flags;
    return true;
  }

  bool Send(std::string_view body, void* context, std::size_t responseLimit) override {
    if (sent_) return Fail(http_error::kIncorrectHandleState);
    sent_ = true;
    limit_ = responseLimit;
    Notify(context, http_status::kResolvingName);
    return Outcome(PerformWithRetries(body), context);
  }

  bool ReceiveResponse() override {
    if (!sent_) return Fail(http_error::kIncorrectHandleState);
    if (!responded_) return Fail(receiveError_ != 0 ? receiveError_ : http_error::kIncorrectHandleState);
    return true;
  }

  bool QueryStatusCode(std::u16string& text) override {
    if (!responded_) return Fail(http_error::kIncorrectHandleState);
    const std::string digits = std::to_string(status_);
    text.assign(digits.begin(), digits.end());  // ASCII digits
    return true;
  }

  bool ReadData(char* buffer, std::size_t size, std::size_t& read) override {
    if (!responded_) return Fail(http_error::kIncorrectHandleState);
    const std::size_t n = std::min(size, body_.size() - offset_);
    if (n == 0 && bodyError_ != 0) return Fail(bodyError_);
    std::memcpy(buffer, body_.data() + offset_, n);
    offset_ += n;
    read = n;
    return true;
  }

 private:
  // Connection attempts refused outright are tried again, as many times as
  // the session allows and while the connect time-out has not passed.
  CURLcode PerformWithRetries(std::string_view body) {
    const auto started = std::chrono::steady_clock::now();
    CURLcode rc = CURLE_OK;
    for (std::uint32_t attempt = 0;; ++attempt) {
      rc = Perform(body);
      if (rc != CURLE_COULDNT_CONNECT || attempt >= settings_->retries) break;
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      if (settings_->connect > 0 && elapsed >= settings_->connect) break;
    }
    return rc;
  }

  // What the send reports for a finished transfer, and what the later
  // receive and reads will report.
  bool Outcome(CURLcode rc, void* context) {
    if (status_ != 0) {
      // An answer arrived; a failure later in the transfer fails the reads.
      responded_ = true;
      if (rc != CURLE_OK) bodyError_ = overflow_ ? http_error::kConnectionError : MapError(rc);
      return true;
    }
    if (rc == CURLE_OK) return Fail(http_error::kInvalidServerResponse);
    if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) return Fail(http_error::kNameNotResolved);
    Notify(context, http_status::kNameResolved);
    Notify(context, http_status::kConnectingToServer);
    if (IsSecureFailure(rc)) {
      Notify(context, http_status::kSecureFailure);
      return Fail(http_error::kSecureFailure);
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      // Still connecting or handshaking: the send fails; else no answer came.
      if (!connected_ || ((flags_ & kHttpFlagSecure) != 0 && !handshaken_)) return Fail(http_error::kTimeout);
      receiveError_ = http_error::kTimeout;
      return true;
    }
    if (rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING || rc == CURLE_WEIRD_SERVER_REPLY) {
      receiveError_ = rc == CURLE_RECV_ERROR ? http_error::kConnectionError : http_error::kInvalidServerResponse;
      return true;
    }
    return Fail(MapError(rc));
  }

  void Notify(void* context, std::uint32_t notification) const {
    if (settings_->callback != nullptr && context != nullptr) settings_->callback(context, notification);
  }

  static std::uint32_t MapError(CURLcode rc) {
    switch (rc) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY: return http_error::kNameNotResolved;
      case CURLE_COULDNT_CONNECT: return http_error::kCannotConnect;
      case CURLE_OPERATION_TIMEDOUT: return http_error::kTimeout;
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_PARTIAL_FILE: return http_error::kConnectionError;
      case CURLE_GOT_NOTHING:
      case CURLE_WEIRD_SERVER_REPLY: return http_error::kInvalidServerResponse;
      case CURLE_URL_MALFORMAT: return http_error::kInvalidUrl;
      case CURLE_UNSUPPORTED_PROTOCOL: return http_error::kUnrecognizedScheme;
      case CURLE_OUT_OF_MEMORY: return win_error::kNotEnoughMemory;
      default: return IsSecureFailure(rc) ? http_error::kSecureFailure : http_error::kInternalError;
    }
  }

  static bool IsSecureFailure(CURLcode rc) {
    return rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CERTPROBLEM ||
           rc == CURLE_SSL_CIPHER || rc == CURLE_SSL_CACERT_BADFILE || rc == CURLE_SSL_ISSUER_ERROR ||
           rc == CURLE_SSL_INVALIDCERTSTATUS || rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* request = static_cast<CurlRequest*>(self);
    const std::size_t n = size * count;
    if (n > request->limit_ - request->body_.size()) {
      request->overflow_ = true;
      return 0;  // aborts the transfer
    }
    request->body_.append(data, n);
    return n;
  }

  CURLcode Perform(std::string_view body) {
    body_.clear();
    status_ = 0;
    overflow_ = false;
    const Owner<CURL, curl_easy_cleanup> curl(curl_easy_init());
    if (!curl) return CURLE_OUT_OF_MEMORY;
    CURL* c = curl.get();
    const std::string url = Url();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_USERAGENT, settings_->userAgent.c_str());
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // no proxy from the environment
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    SetTimeOuts(c);
    const auto headers = Headers();
    if (!headers) return CURLE_OUT_OF_MEMORY;
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    SetVerbAndBody(c, body);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CurlRequest::OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    if ((flags_ & kHttpFlagSecure) != 0) SetCertificateChecks(c);
    const CURLcode rc = curl_easy_perform(c);
    ReadTransferInfo(c);
    return rc;
  }

  std::string Url() const {
    const bool secure = (flags_ & kHttpFlagSecure) != 0;
    return std::string(secure ? "https://" : "http://") + host_ + ":" + std::to_string(port_) + EscapePath(path_);
  }

  void SetTimeOuts(CURL* c) const {
    const auto& s = *settings_;
    if (s.resolve > 0 && s.connect > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.resolve + s.connect));
    if (s.resolve > 0 && s.connect > 0 && s.send > 0 && s.receive > 0) {
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(s.resolve) + s.connect + s.send + s.receive);
    }
    if (s.receive > 0) {
      // A server that stops sending for the receive time-out ends the transfer.
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((s.receive + 999) / 1000));
    }
  }

  using HeaderList = Owner<curl_slist, curl_slist_free_all>;

  HeaderList Headers() const {
    // No header beyond what the request needs: no content type, no Accept, no Expect.
    // A header that cannot be added ends the request (an empty list), rather
    // than a request sent with only some of them.
    std::vector<const char*> lines = {"Content-Type:", "Accept:", "Expect:"};
    if ((flags_ & kHttpFlagRefresh) != 0) {
      // A refresh request asks every cache on the way for a fresh answer.
      lines.push_back("Pragma: no-cache");
      lines.push_back("Cache-Control: no-cache");
    }
    HeaderList headers;
    for (const char* line : lines) {
      curl_slist* longer = curl_slist_append(headers.get(), line);
      if (longer == nullptr) return HeaderList();
      if (!headers) headers.reset(longer);
    }
    return headers;
  }

  void SetVerbAndBody(CURL* c, std::string_view body) const {
    if (verb_ == "POST") {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, verb_.c_str());
    }
    if (verb_ == "POST" || !body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
  }

  void SetCertificateChecks(CURL* c) {
    // The certificate chains to a root of the system's store (or the
    // build's extra root) and names the host, unless the security flags
    // tolerate what is wrong with it.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, (securityFlags_ & kIgnoreCertCnInvalid) != 0 ? 0L : 2L);
    if ((securityFlags_ & kIgnoreUnknownCa) != 0) {
      // Any issuer is accepted: the system's trust store would change nothing.
      curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    if (ToleratesAny(securityFlags_) || ExtraRoot() != nullptr) {
      if (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &SslContextFunction) == CURLE_OK) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &securityFlags_);
      } else if (ToleratesAny(securityFlags_)) {
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
      }
      // Without the callback the extra root is not trusted: the check stays strict.
    }
  }

  void ReadTransferInfo(CURL* c) {
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    status_ = code;
    curl_off_t connectTime = 0, handshakeTime = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connectTime);
    curl_easy_getinfo(c, CURLINFO_APPCONNECT_TIME_T, &handshakeTime);
    connected_ = connectTime > 0;
    handshaken_ = handshakeTime > 0;
  }

  std::shared_ptr<const SessionSettings> settings_;
  std::string host_;
  std::uint16_t port_;
  std::string verb_, path_;
  std::uint32_t flags_;
  std::uint32_t securityFlags_ = 0;
  std::size_t limit_ = 0;
  bool sent_ = false, responded_ = false, overflow_ = false, connected_ = false, handshaken_ = false;
  long status_ = 0;
  std::string body_;
  std::size_t offset_ = 0;
  std::uint32_t bodyError_ = 0, receiveError_ = 0;
};

class CurlConnection final : public HttpConnection {
 public:
  CurlConnection(std::shared_ptr<const SessionSettings> settings, std::string host, std::uint16_t port)
      : settings_(std::move(settings)), host_(std::move(host)), port_(port) {}
  bool SetContextValue(void*) override { return true; }
  std::unique_ptr<HttpRequest> OpenRequest(std::u16string_view verb, std::u16string_view path,
                                           std::uint32_t flags) override {
    return std::make_unique<CurlRequest>(settings_, host_, port_, Utf16ToUtf8(verb), Utf16ToUtf8(path), flags);
  }

 private:
  std::shared_ptr<const SessionSettings> settings_;
  std::string host_;
  std::uint16_t port_;
};

class CurlSession final : public HttpSession {
 public:
  explicit CurlSession(std::string userAgent) : settings_(std::make_shared<SessionSettings>()) {
    settings_->userAgent = std::move(userAgent);
  }
  bool SetTimeouts(std::int32_t resolve, std::int32_t connect, std::int32_t send, std::int32_t receive) override {
    if (resolve < -1 || connect < -1 || send < -1 || receive < -1) return Fail(win_error::kInvalidParameter);
    settings_->resolve = std::max(resolve, 0);
    settings_->connect = std::max(connect, 0);
    settings_->send = std::max(send, 0);
    settings_->receive = std::max(receive, 0);
    return true;
  }
  bool SetStatusCallback(HttpStatusCallback callback) override {
    settings_->callback = callback;
    return true;
  }
  bool SetConnectRetries(std::uint32_t retries) override {
    settings_->retries = retries;
    return true;
  }
  bool SetContextValue(void*) override { return true; }
  std::unique_ptr<HttpConnection> Connect(std::u16string_view host, std::uint16_t port) override {
    if (host.empty()) {
      Fail(http_error::kInvalidUrl);
      return nullptr;
    }
    return std::make_unique<CurlConnection>(settings_, Utf16ToUtf8(host), port);
  }

 private:
  std::shared_ptr<SessionSettings> settings_;
};

class CurlHttp final : public Http {
 public:
  CurlHttp() : ready_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
  std::unique_ptr<HttpSession> Open(std::u16string_view userAgent) override {
    if (!ready_) {
      Fail(http_error::kInternalError);
      return nullptr;
    }
    return std::make_unique<CurlSession>(Utf16ToUtf8(userAgent));
  }

 private:
  bool ready_;
};

}  // namespace

template <>
Http& Seam<Http>::Default() {
  static CurlHttp http;
  return http;
}

}  // namespace cvca::platform
