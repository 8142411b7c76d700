// The client with the real transport against the local event endpoint.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <map>

#include "base/utf.h"
#include "e2e/endpoint.h"
#include "e2e/event_e2e.h"
#include "fakes/log_fixture.h"
#include "net/error_text.h"
#include "net/http.h"
#include "platform/errors.h"
#include "platform/http_transport.h"

namespace {

using cvca::fakes::Endpoint;
using cvca::fakes::ParseJson;

// Runs the client in this process against the fixture's endpoint(); each Post sends one
// install-start form whose recorded body RequestBytesOverHttp shows byte for byte.
class HttpEndToEnd : public cvca::fakes::InProcessEndToEnd {
 protected:
  // A zero timeoutMs or securityFlags is passed on unchanged to PostInstallStart; the outcome
  // gives the client's status (hr), the HTTP status, the error text and the elapsed seconds.
  static cvca::fakes::PostOutcome Post(const std::string& url, std::int32_t timeoutMs = 0, std::uint32_t securityFlags = 0) {
    return cvca::fakes::PostInstallStart(url, timeoutMs, securityFlags);
  }
};

TEST_F(HttpEndToEnd, RequestBytesOverHttp) {
  const auto out = Post(endpoint().HttpUrl("/api/ev?x=1"));
  EXPECT_EQ(out.hr, cvca::kStatusOk);
  EXPECT_EQ(out.status, 200);
  // The endpoint records requests as it handles them, so the test waits for the one event instead
  // of reading the list at once.
  const auto events = endpoint().WaitForEvents(1);
  ASSERT_EQ(events.size(), 1u);
  const Json::Value e = ParseJson(events[0]);
  EXPECT_EQ(e["method"].asString(), "POST");
  EXPECT_EQ(e["path"].asString(), "/api/ev?x=1");
  EXPECT_EQ(e["version"].asString(), "HTTP/1.1");
  // Names and values are percent-encoded even for '_' and '-', and the fields come in name order
  // (business_guid, data, id, tid, ts); the payload's line feed is the %0A.
  EXPECT_EQ(e["body"].asString(), "business%5Fguid=B%2D1&data=%7B%22itp%22%3A7%7D%0A&id=0&tid=553648158&ts=0");
  EXPECT_EQ(e["kind"].asString(), "install-start");
  EXPECT_EQ(e["payload"]["itp"].asUInt(), 7u);
  EXPECT_TRUE(e["errors"].empty()) << events[0];
  // Exactly these headers: no content type, no Accept, no Expect; a refresh
  // request asks caches for a fresh answer.
  std::map<std::string, std::string> headers;
  for (const auto& h : e["headers"]) headers[h[0].asString()] = h[1].asString();
  // A map holds each header name once, so this compares the full set; Content-Length 73 is the
  // body's length: 16+5+6+22+5+14+5.
  EXPECT_EQ(headers, (std::map<std::string, std::string>{
                         {"Host", "127.0.0.1:" + std::to_string(endpoint().httpPort())},
                         {"User-Agent", "CorvaneShield/3.0.3.6858"},
                         {"Content-Length", "73"},
                         {"Pragma", "no-cache"},
                         {"Cache-Control", "no-cache"}}))
      << events[0];
}

// A trusted certificate leaves the form intact; the endpoint notes the scheme so the request is
// known to have come over TLS.
TEST_F(HttpEndToEnd, HttpsFromTheTrustedCaIsAccepted) {
  if (!cvca::fakes::HaveTestCa()) GTEST_SKIP() << "this build trusts no test CA (-DCVCA_HTTPS_TEST_CA=ON)";
  const auto out = Post(endpoint().HttpsUrl("/ev"));
  EXPECT_EQ(out.hr, cvca::kStatusOk) << cvca::Utf16ToUtf8(out.errorText);
  EXPECT_EQ(out.status, 200);
  const auto events = endpoint().WaitForEvents(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(ParseJson(events[0])["scheme"].asString(), "https");
}

// A server that cannot prove it is the host of the URL gets nothing: the
// handshake fails before the form (token, host name, addresses) is sent, and
// the failure takes the client's secure-failure path.
struct ImpostorCase {
  const char* name;
  const char* certificate;  // the endpoint's --tls-cert
  // Cases with this set are skipped when the build trusts no test CA, since their certificates
  // come from it.
  bool needsTestCa;         // issued from the CA this build trusts
};

void PrintTo(const ImpostorCase& row, std::ostream* os) { *os << row.name; }

// Each case starts its own endpoint with the case's certificate, so no shared endpoint is used;
// in-process posting is skipped under Wine.
class HttpsImpostors : public testing::TestWithParam<ImpostorCase>, protected cvca::fakes::ScratchLog {
 protected:
  HttpsImpostors() : ScratchLog(Log::kClosed) {}
  void SetUp() override {
    if (cvca::fakes::UnderWine(cvca::fakes::RunnerCommand())) GTEST_SKIP() << cvca::fakes::kInProcessUnderWine;
    if (GetParam().needsTestCa && !cvca::fakes::HaveTestCa()) {
      GTEST_SKIP() << "this build trusts no test CA (-DCVCA_HTTPS_TEST_CA=ON)";
    }
  }
};

// The error text is compared with what FormatPlatformError gives for the platform's secure-failure
// code, so the check holds whatever that wording is.
TEST_P(HttpsImpostors, RefusedByDefault) {
  Endpoint endpoint(dir_.path(), "", GetParam().certificate);
  ASSERT_TRUE(endpoint.ready()) << "the event endpoint did not start";
  cvn::CHttp client;
  ASSERT_EQ(client.Init(u"POST", cvca::Utf8ToUtf16(endpoint.HttpsUrl("/ev"))), cvca::kStatusOk);
  client.AddField(u"business_guid", u"B-1");
  std::int32_t status = -1;
  std::string body;
  EXPECT_EQ(client.ExecuteString(status, body), cvca::kStatusFail);
  EXPECT_EQ(client.m_lastStatus, cvca::platform::http_status::kSecureFailure);
  std::u16string secureFailure;
  cvn::FormatPlatformError(cvca::platform::http_error::kSecureFailure, secureFailure);
  EXPECT_EQ(client.m_errorText, secureFailure);
  EXPECT_TRUE(endpoint.Events().empty()) << "the form reached the server";
}

// With the tolerant flags every certificate in the table passes, the expired and wrong-name ones
// included, and the form arrives.
TEST_P(HttpsImpostors, AcceptedWithTheTolerantFlags) {
  // A build with CVCA_TOLERATE_SERVER_CERTIFICATE_ERRORS sets these flags.
  Endpoint endpoint(dir_.path(), "", GetParam().certificate);
  ASSERT_TRUE(endpoint.ready()) << "the event endpoint did not start";
  cvn::CHttp client;
  client.m_securityFlags = cvn::kTolerantSecurityFlags;
  ASSERT_EQ(client.Init(u"POST", cvca::Utf8ToUtf16(endpoint.HttpsUrl("/ev"))), cvca::kStatusOk);
  std::int32_t status = -1;
  std::string body;
  EXPECT_EQ(client.ExecuteString(status, body), cvca::kStatusOk) << cvca::Utf16ToUtf8(client.m_errorText);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(endpoint.WaitForEvents(1).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, HttpsImpostors,
    testing::Values(ImpostorCase{"SelfSignedForAnotherName", "self-signed", false},
                    ImpostorCase{"RightNameFromAnUntrustedCa", "untrusted-ca", false},
                    ImpostorCase{"TrustedCaButAnotherName", "wrong-name", true},
                    ImpostorCase{"TrustedCaButExpired", "expired", true}),
    [](const auto& param) { return std::string(param.param.name); });

// Bypasses CHttp and drives the platform transport directly, so the refusal is shown to come from
// the transport; the 2000 ms time-outs bound the handshake.
TEST_F(HttpEndToEnd, TransportWithoutToleranceRefusesSelfSignedCertificate) {
  cvca::fakes::TempDir dir;
  Endpoint selfSigned(dir.path(), "", "self-signed");
  ASSERT_TRUE(selfSigned.ready());
  auto& http = cvca::platform::GetHttp();
  auto session = http.Open(u"CorvaneShield/3.0.3.6858");
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->SetTimeouts(2000, 2000, 2000, 2000));
  auto connection = session->Connect(u"127.0.0.1", static_cast<std::uint16_t>(selfSigned.httpsPort()));
  ASSERT_TRUE(connection);
  auto request = connection->OpenRequest(u"POST", u"/ev", cvca::platform::kHttpFlagSecure | cvca::platform::kHttpFlagRefresh);
  ASSERT_TRUE(request);
  EXPECT_FALSE(request->Send("id=0", nullptr, 1024));
  // After a failed Send the platform error holder reports the secure-failure code that CHttp
  // reads.
  EXPECT_EQ(cvca::platform::GetErrors().GetLastError(), cvca::platform::http_error::kSecureFailure);
}

// hr is the client's expected status and status the HTTP code it reports, both checked for each
// row.
struct AnswerCase {
  const char* name;
  std::string query;
  cvca::Status hr;
  std::int32_t status;
  std::u16string errorText;  // empty: not checked
};

void PrintTo(const AnswerCase& row, std::ostream* os) { *os << row.name; }

class HttpAnswers : public HttpEndToEnd, public testing::WithParamInterface<AnswerCase> {};

TEST_P(HttpAnswers, Classified) {
  const auto& c = GetParam();
  const auto out = Post(endpoint().HttpUrl("/ev" + c.query));
  EXPECT_EQ(out.hr, c.hr);
  EXPECT_EQ(out.status, c.status);
  if (!c.errorText.empty()) {
    EXPECT_EQ(out.errorText, c.errorText);
  }
}

// Worked rows: result=5 in the error document becomes hr 5 with "busy" as text; result=3238330375
// comes back as CVN_E_HTTP_UNREACHABLE with that code's own text; result=0 gives kStatusOk even on
// 404; no or non-JSON document is CVN_E_HTTP_BAD_RESPONSE.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpAnswers,
    testing::Values(AnswerCase{"Created201", "?status=201", cvca::kStatusOk, 201, u""},
                    AnswerCase{"ErrorDocument", "?status=500&result=5&detail=busy", 5, 500, u"busy"},
                    AnswerCase{"OwnCodeWithoutDetail", "?status=503&result=3238330375", cvca::CVN_E_HTTP_UNREACHABLE, 503,
                               u"The server could not be reached.\r\n"},
                    AnswerCase{"RefusedWithZeroResult", "?status=404&result=0&detail=no", cvca::kStatusOk, 404, u"no"},
                    AnswerCase{"NoDocument", "?status=404", cvca::CVN_E_HTTP_BAD_RESPONSE, 404, u""},
                    AnswerCase{"NotJson", "?status=400&raw=nope", cvca::CVN_E_HTTP_BAD_RESPONSE, 400, u""},
                    AnswerCase{"Redirect", "?status=302", cvca::kStatusFail, 302, u""},
                    AnswerCase{"OneMebibyteBody", "?mode=big&size=1048576", cvca::kStatusOk, 200, u""},
                    AnswerCase{"BodyBeyondTheCap", "?mode=big&size=3000000", cvca::CVN_E_HTTP_READ, 200, u""},
                    AnswerCase{"SlowButInTime", "?mode=slow&delay=300", cvca::kStatusOk, 200, u""},
                    AnswerCase{"ClosedWithoutAnswer", "?mode=close", cvca::kStatusFail, 0, u""}),
    [](const auto& param) { return std::string(param.param.name); });

// Nothing listens on the port, so the connect fails at once: the outcome is unreachable with HTTP
// status 0, well under the 2000 ms time-outs.
TEST_F(HttpEndToEnd, RefusedConnectionIsUnreachable) {
  const cvca::fakes::RefusingPort refusing;
  ASSERT_GT(refusing.port(), 0);
  const auto out = Post("http://127.0.0.1:" + std::to_string(refusing.port()) + "/ev", 2000);
  EXPECT_EQ(out.hr, cvca::CVN_E_HTTP_UNREACHABLE);
  EXPECT_EQ(out.status, 0);
  EXPECT_LT(out.seconds, 3.0);
}

// Init rejects a non-HTTP scheme, so no connection is made and the endpoint records nothing.
TEST_F(HttpEndToEnd, InvalidUrlSendsNothing) {
  const auto out = Post("ftp://127.0.0.1:" + std::to_string(endpoint().httpPort()) + "/ev");
  EXPECT_EQ(out.hr, cvca::CVN_E_INVALID_WEB_PATH);
  EXPECT_TRUE(endpoint().Events().empty());
}

}  // namespace
