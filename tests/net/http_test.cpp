/*
 * Tests the HTTP client layer: URL validation, form-value escaping, and CHttp driven over a
 * scripted fake transport. URL validation is also checked against an equivalent regex on ASCII
 * input. The fixture installs a fake message table and FakeHttp for each test. Tests set
 * http_.script to choose what the transport returns or where it fails, and read http_.log for what
 * the client passed in. A client is used in order: Init parses the URL and opens a session with
 * its settings, AddField calls build a sorted form body, and one Execute connects, sends,
 * classifies the status, reads the body and closes every handle.
 */
#include "net/http.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/utf.h"
#include "fakes/fake_http.h"
#include "fakes/fake_messages.h"
#include "fakes/log_fixture.h"
#include "fakes/temp_dir.h"
#include "frame/install_log.h"

namespace {

using cvca::fakes::FakeHttp;
using cvca::platform::MessageSource;
using cvca::platform::ScopedOverride;

// --- URL check -------------------------------------------------------------

struct UrlCase {
  const char* name;
  std::u16string url;
  bool valid;
};

// Prints the row name and URL, so a failing parameter can be told apart.
void PrintTo(const UrlCase& row, std::ostream* os) { *os << row.name << " " << testing::PrintToString(row.url); }

class WebPathTest : public testing::TestWithParam<UrlCase> {};

TEST_P(WebPathTest, Checks) { EXPECT_EQ(cvn::IsValidWebPath(GetParam().url), GetParam().valid); }

// The expression the check stands for; on ASCII text both must agree.
TEST_P(WebPathTest, AgreesWithTheExpression) {
  const auto& url = GetParam().url;
  // Non-ASCII rows are skipped because the regex runs on UTF-8 bytes, where one character spans
  // several bytes and would not compare one to one.
  for (char16_t c : url) {
    if (c > 0x7F) GTEST_SKIP() << "not ASCII";
  }
  // The whole string must match. That is lower-case "http" with an optional "s", then "://" and
  // one letter or digit. Then come letters, digits, "-", "_", ":", "." or "/", then a "/" and
  // anything after it. In ECMAScript "." does not match CR or LF, which is why those rows fail
  // while a tab in the path passes.
  static const std::regex pattern("^http[s]{0,1}://[a-zA-Z0-9]{1,1}[a-zA-Z0-9-_:\\./]*/.*", std::regex::ECMAScript);
  EXPECT_EQ(std::regex_match(cvca::Utf16ToUtf8(url), pattern), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WebPathTest,
    testing::Values(
        UrlCase{"HttpsHostAndSlash", u"https://a/", true},
        UrlCase{"HttpHostAndSlash", u"http://a/", true},
        UrlCase{"NoSlashAfterTheHost", u"https://a", false},
        UrlCase{"UpperCaseScheme", u"HTTPS://a/", false},
        UrlCase{"MixedCaseScheme", u"Http://a/", false},
        UrlCase{"HostStartsWithADash", u"https://-a/", false},
        UrlCase{"EmptyHost", u"https:///x", false},
        UrlCase{"UnderscoreDashDotPortAndBlankInPath", u"https://a_b-c.d:99/x y", true},
        UrlCase{"PortPathAndQuery", u"https://srv1:8443/api/ev?x=1", true},
        UrlCase{"FtpScheme", u"ftp://a/", false},
        UrlCase{"SchemeWithAnExtraLetter", u"httpss://a/", false},
        UrlCase{"OneSlashAfterTheScheme", u"https:/a/", false},
        UrlCase{"Empty", u"", false},
        UrlCase{"SchemeOnly", u"https://", false},
        UrlCase{"BlankInTheHost", u"https://a b/", false},
        UrlCase{"QuestionMarkInTheHost", u"https://a?b/", false},
        UrlCase{"UserInfo", u"https://a@b/", false},
        UrlCase{"BracketedIpv6Host", u"https://[::1]/", false},
        UrlCase{"DoubleSlashPath", u"https://a//", true},
        UrlCase{"CarriageReturnInThePath", u"https://a/\r", false},
        UrlCase{"LineFeedInThePath", u"https://a/x\ny", false},
        UrlCase{"NonAsciiPath", u"https://a/\u00e9\u4e2d", true},
        UrlCase{"NonAsciiHost", u"https://\u00e9/", false},
        UrlCase{"NonAsciiAfterTheHostsFirstLetter", u"https://a\u00e9/", false},
        UrlCase{"LeadingBlank", u" https://a/", false},
        UrlCase{"Ipv4HostAndPort", u"https://127.0.0.1:8080/events", true},
        UrlCase{"TabInThePath", u"https://a/\t", true}),
    [](const auto& param) { return std::string(param.param.name); });

// --- form encoding ------------------------------------------------------------

TEST(UrlEncodeTest, EscapesEverythingButLettersAndDigits) {
  // Only ASCII letters and digits pass through. Every other byte of the UTF-8 form, "-_.~"
  // included, becomes "%" and two upper-case hex digits; for example U+00E9 becomes %C3%A9.
  const std::pair<std::u16string, std::string> table[] = {
      {u"abcXYZ019", "abcXYZ019"}, {u"a b", "a%20b"},      {u"-_.~", "%2D%5F%2E%7E"},
      {u"\u00e9", "%C3%A9"},       {u"", ""},              {u"{", "%7B"},
      {u"\n", "%0A"},              {u"\U0001F600", "%F0%9F%98%80"}, {u"+&=%", "%2B%26%3D%25"}};
  for (const auto& [in, want] : table) {
    // The preset "old" shows that the output is replaced, not appended to.
    std::string out = "old";
    EXPECT_EQ(cvn::UrlEncode(in, out), cvca::kStatusOk);
    EXPECT_EQ(out, want);
  }
}

// --- the client on a scripted transport ---------------------------------------

#ifdef CVCA_TOLERATE_SERVER_CERTIFICATE_ERRORS
constexpr bool kToleratesCertificateErrors = true;
#else
// Mirrors the build switch, so the security-flag tests expect whatever this build does.
constexpr bool kToleratesCertificateErrors = false;
#endif

// LoggingTest supplies LogBytes() and console_, which are checked below. The two library texts
// belong to CVN_E_HTTP_UNREACHABLE (0xC1050007) and CVN_E_HTTP_READ (0xC1050006).
class HttpClientTest : public cvca::fakes::LoggingTest {
 protected:
  HttpClientTest() {
    messages_.Add(MessageSource::kLibrary, 0xC1050007u, u"The server could not be reached.\r\n");
    messages_.Add(MessageSource::kLibrary, 0xC1050006u, u"The response of the server could not be read.\r\n");
    messages_.Add(MessageSource::kNetwork, 12030, u"The connection with the server was terminated abnormally\r\n");
    messages_.Add(MessageSource::kNetwork, 12175, u"A security error occurred\r\n");
  }

  cvca::fakes::FakeMessages messages_;
  FakeHttp http_;
  ScopedOverride<cvca::platform::Messages> useMessages_{messages_};
  // Declared after the fakes, so the overrides install existing objects and are removed before the
  // fakes are destroyed.
  ScopedOverride<cvca::platform::Http> useHttp_{http_};
};

TEST_F(HttpClientTest, ConstructedState) {
  cvn::CHttp client;
  EXPECT_EQ(client.m_userAgent, u"CorvaneShield/3.0.3.6858");
  EXPECT_EQ(client.m_scheme, u"https");
  EXPECT_EQ(client.m_path, u"/");
  EXPECT_EQ(client.m_port, 443);
  EXPECT_EQ(client.m_verb, u"GET");
  EXPECT_EQ(client.m_connectTimeout, 10000);
}

TEST_F(HttpClientTest, InitSplitsUrlAndTakesPortFromHost) {
  struct Row {
    std::u16string url, scheme, host, path;
    std::uint16_t port;
    std::uint32_t flags;
  };
  // A port after ":" is used only when it is a number that fits in 16 bits. Otherwise the text
  // stays in the host and the scheme's default applies (443 for https, 80 for http); for example,
  // "h:99999" exceeds 65535. The recorded flags differ only between the https and http rows.
  const Row rows[] = {
      {u"https://srv1:8443/api/ev?x=1", u"https", u"srv1", u"/api/ev?x=1", 8443, 0x00800100},
      {u"https://ev.example/e", u"https", u"ev.example", u"/e", 443, 0x00800100},
      {u"http://ev.example/a/b/c", u"http", u"ev.example", u"/a/b/c", 80, 0x00000100},
      {u"http://h:81/", u"http", u"h", u"/", 81, 0x00000100},
      // Not a port: the text stays in the host as it always did.
      {u"http://h:99999/", u"http", u"h:99999", u"/", 80, 0x00000100},
      {u"http://h:x1/", u"http", u"h:x1", u"/", 80, 0x00000100},
      {u"http://a:/p", u"http", u"a:", u"/p", 80, 0x00000100},
  };
  for (const auto& row : rows) {
    // Reset so each row's checks see only what that client passed to the fake.
    http_.log = {};
    cvn::CHttp client;
    ASSERT_EQ(client.Init(u"POST", row.url), cvca::kStatusOk);
    EXPECT_EQ(client.m_scheme, row.scheme);
    EXPECT_EQ(client.m_host, row.host);
    EXPECT_EQ(client.m_path, row.path);
    EXPECT_EQ(client.m_port, row.port);
    EXPECT_EQ(client.m_verb, u"POST");
    std::int32_t status = 0;
    std::string body;
    // Run only so the fake records the request's host, port, flags and path; the result itself is
    // not checked.
    client.Execute(status, body);
    EXPECT_EQ(http_.log.host, row.host);
    EXPECT_EQ(http_.log.port, row.port);
    EXPECT_EQ(http_.log.flags, row.flags);
    EXPECT_EQ(http_.log.path, row.path);
  }
}

TEST_F(HttpClientTest, InitAppliesSessionSettings) {
  cvn::CHttp client;
  client.m_receiveTimeout = 1234;
  ASSERT_EQ(client.Init(u"POST", u"https://a/x"), cvca::kStatusOk);
  EXPECT_EQ(http_.log.userAgent, u"CorvaneShield/3.0.3.6858");
  // The first two timeouts follow m_connectTimeout's 10000 and the third is a fixed 30000. The
  // fourth takes m_receiveTimeout, which counts only because it was set before Init.
  EXPECT_EQ(http_.log.timeouts[0], 10000);
  EXPECT_EQ(http_.log.timeouts[1], 10000);
  EXPECT_EQ(http_.log.timeouts[2], 30000);
  EXPECT_EQ(http_.log.timeouts[3], 1234);
  EXPECT_EQ(http_.log.retries, 10u);
  // Passing the client pointer as session context is what lets the callback find the client.
  EXPECT_EQ(http_.log.sessionContext, &client);
  ASSERT_NE(http_.log.callback, nullptr);
  // The callback keeps only the connection-phase notifications of a client.
  http_.log.callback(&client, 0x4);
  EXPECT_EQ(client.m_lastStatus, 0x4u);
  http_.log.callback(&client, 0x800);
  http_.log.callback(nullptr, 0x1);
  EXPECT_EQ(client.m_lastStatus, 0x4u);
  http_.log.callback(&client, 0x10000);
  EXPECT_EQ(client.m_lastStatus, 0x10000u);
}

// Validation comes before any other state change: the verb keeps its default, no session is
// opened, and the bad URL is logged.
TEST_F(HttpClientTest, InvalidUrlIsRefusedAndLogged) {
  cvn::CHttp client;
  EXPECT_EQ(client.Init(u"POST", u"ftp://a/"), cvca::CVN_E_INVALID_WEB_PATH);
  EXPECT_EQ(client.m_verb, u"GET");
  EXPECT_EQ(http_.log.sessionsOpened, 0);
  EXPECT_NE(LogBytes().find("ERROR: Invalid web path given to Init (or bad regex): [ ftp://a/ ]."), std::string::npos);
}

TEST_F(HttpClientTest, SessionFailures) {
  {
    // A failed session open returns kStatusUnexpected, yet the port is already 80, so URL parsing
    // happens before the session is opened.
    http_.script.openFails = true;
    cvn::CHttp client;
    EXPECT_EQ(client.Init(u"POST", u"http://a/"), cvca::kStatusUnexpected);
    EXPECT_EQ(client.m_port, 80);
  }
  http_.script = {};
  http_.script.retriesError = 87;
  cvn::CHttp client;
  // Windows error 87 comes back as HRESULT 0x80070057, which is 0x80070000 with 87 (0x57) in the
  // low bits.
  EXPECT_EQ(client.Init(u"POST", u"http://a/"), static_cast<cvca::Status>(0x80070057u));
  const std::string log = LogBytes();
  EXPECT_NE(log.find("ERROR: cvn::CHttp::Init: WinHttpSetOption Connect Retries failed : 87"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR:  http error message "), std::string::npos);
  EXPECT_EQ(http_.log.sessionsOpen, 1);  // the session stays open
}

// Fields are kept sorted by encoded name, with names and values escaped as UrlEncode does. Numbers
// are written in decimal, including 0 and the uint32 maximum. A second "data" is refused with
// kStatusFail, and the first value is kept.
TEST_F(HttpClientTest, FieldsSortedEncodedAndUnique) {
  cvn::CHttp client;
  EXPECT_EQ(client.FormBody(), "");
  EXPECT_EQ(client.AddField(u"data", u"{\"a\":1}\n"), cvca::kStatusOk);
  EXPECT_EQ(client.AddField(u"id", std::uint64_t{0}), cvca::kStatusOk);
  EXPECT_EQ(client.AddField(u"business_guid", u"b g"), cvca::kStatusOk);
  EXPECT_EQ(client.AddField(u"tid", std::uint32_t{4294967295u}), cvca::kStatusOk);
  EXPECT_EQ(client.AddField(u"data", u"second"), cvca::kStatusFail);
  EXPECT_EQ(client.FormBody(), "business%5Fguid=b%20g&data=%7B%22a%22%3A1%7D%0A&id=0&tid=4294967295");
  // An empty name carries its value unescaped and without "=".
  EXPECT_EQ(client.AddField(u"", u"raw a&b"), cvca::kStatusOk);
  // The empty name sorts ahead of every other field.
  EXPECT_EQ(client.FormBody(), "raw a&b&business%5Fguid=b%20g&data=%7B%22a%22%3A1%7D%0A&id=0&tid=4294967295");
  // Names sort by their encoded bytes: "%" (0x25) comes before letters.
  cvn::CHttp other;
  other.AddField(u"b", u"1");
  other.AddField(u"_a", u"2");
  EXPECT_EQ(other.FormBody(), "%5Fa=2&b=1");
}

// With no status scripted the fake answers 200, and the byte body is decoded into the wide string.
TEST_F(HttpClientTest, ExecutePostsBodyWithSecurityFlagsAndCloses) {
  http_.script.body = "thanks";
  cvn::CHttp client;
  ASSERT_EQ(client.Init(u"POST", u"https://h/ev"), cvca::kStatusOk);
  client.AddField(u"id", std::uint64_t{0});
  std::int32_t status = 0;
  std::u16string body;
  EXPECT_EQ(client.ExecuteWString(status, body), cvca::kStatusOk);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, u"thanks");
  EXPECT_EQ(http_.log.sentBody, "id=0");
  // The client is passed as the send context too, not only as the session context.
  EXPECT_EQ(http_.log.sendContext, &client);
  // Certificate and name are checked: no error is tolerated, unless the build
  // is one for private endpoints.
  if (kToleratesCertificateErrors) {
    EXPECT_EQ(http_.log.securityFlags, 0x3300u);
  } else {
    EXPECT_EQ(http_.log.securityFlags, std::nullopt);
  }
  EXPECT_EQ(http_.log.verb, u"POST");
  // The connection context is first the client and then cleared to null. The zero sum shows that
  // session, connection and request handles are all closed, and a success prints nothing to the
  // console.
  ASSERT_EQ(http_.log.connectionContexts.size(), 2u);
  EXPECT_EQ(http_.log.connectionContexts[0], &client);
  EXPECT_EQ(http_.log.connectionContexts[1], nullptr);
  EXPECT_EQ(http_.log.sessionsOpen + http_.log.connectionsOpen + http_.log.requestsOpen, 0);
  EXPECT_EQ(console_.written, "");
  // The session is gone: a second execute cannot connect.
  EXPECT_EQ(client.ExecuteWString(status, body), cvca::kStatusFail);
}

TEST_F(HttpClientTest, TolerantFlagsReachTheRequest) {
  cvn::CHttp client;
  // The default follows the build. Assigning kTolerantSecurityFlags before Init makes 0x3300 reach
  // the request even when the build does not tolerate errors.
  EXPECT_EQ(client.m_securityFlags, kToleratesCertificateErrors ? 0x3300u : 0u);
  client.m_securityFlags = cvn::kTolerantSecurityFlags;
  ASSERT_EQ(client.Init(u"POST", u"https://h/ev"), cvca::kStatusOk);
  std::int32_t status = 0;
  std::string body;
  EXPECT_EQ(client.ExecuteString(status, body), cvca::kStatusOk);
  EXPECT_EQ(http_.log.securityFlags, 0x3300u);
}

TEST_F(HttpClientTest, UnreachableAndOtherSendFailures) {
  // Send errors 12007, 12029 and 12030 all map to CVN_E_HTTP_UNREACHABLE with the library text and
  // leave status at 0. The failure is also printed with the code in hex.
  for (std::uint32_t error : {12007u, 12029u, 12030u}) {
    http_.script.sendError = error;
    cvn::CHttp client;
    ASSERT_EQ(client.Init(u"POST", u"http://h/"), cvca::kStatusOk);
    std::int32_t status = 0;
    std::string body;
    EXPECT_EQ(client.Execute(status, body), cvca::CVN_E_HTTP_UNREACHABLE);
    EXPECT_EQ(client.m_errorText, u"The server could not be reached.\r\n");
    EXPECT_EQ(status, 0);
  }
  EXPECT_NE(console_.written.find("Error occured, 0xc1050007: The server could not be reached."), std::string::npos);
  // Any other send error, here 12175, returns kStatusFail with the network text and " (12175)",
  // and the handles still close.
  http_.script.sendError = 12175;
  cvn::CHttp client;
  ASSERT_EQ(client.Init(u"POST", u"https://h/"), cvca::kStatusOk);
  std::int32_t status = 0;
  std::string body;
  EXPECT_EQ(client.Execute(status, body), cvca::kStatusFail);
  EXPECT_EQ(client.m_errorText, u"A security error occurred\r\n (12175)");
  EXPECT_EQ(http_.log.sessionsOpen + http_.log.connectionsOpen + http_.log.requestsOpen, 0);
}

TEST_F(HttpClientTest, ConnectAndRequestFailuresKeepErrorText) {
  // A failed connect or request open returns kStatusFail, sets no error text and leaves nothing
  // open.
  for (int which = 0; which < 2; ++which) {
    http_.script = {};
    (which == 0 ? http_.script.connectFails : http_.script.openRequestFails) = true;
    cvn::CHttp client;
    ASSERT_EQ(client.Init(u"POST", u"http://h/"), cvca::kStatusOk);
    std::int32_t status = 0;
    std::string body;
    EXPECT_EQ(client.Execute(status, body), cvca::kStatusFail);
    EXPECT_EQ(client.m_errorText, u"");
    EXPECT_EQ(http_.log.sessionsOpen + http_.log.connectionsOpen + http_.log.requestsOpen, 0);
  }
}

// The "result" 3238330375 in a 500 body is 0xC1050007, so Execute returns CVN_E_HTTP_UNREACHABLE,
// and "detail" becomes the error text.
TEST_F(HttpClientTest, ErrorDocumentBecomesResultAndRestIsBody) {
  http_.script.statusText = u"500";
  http_.script.body = R"({"result":3238330375,"detail":"later"})";
  cvn::CHttp client;
  ASSERT_EQ(client.Init(u"POST", u"http://h/"), cvca::kStatusOk);
  std::int32_t status = 0;
  std::string body = "old";
  EXPECT_EQ(client.Execute(status, body), cvca::CVN_E_HTTP_UNREACHABLE);
  EXPECT_EQ(status, 500);
  EXPECT_EQ(client.m_errorText, u"later");
  EXPECT_EQ(body, "old");  // the classification consumed what there was
}

// A 304 skips reading: there are no read calls, the body is untouched and the call returns
// kStatusOk.
TEST_F(HttpClientTest, NotModifiedReadsNoBody) {
  http_.script.statusText = u"304";
  http_.script.body = "ignored";
  cvn::CHttp client;
  ASSERT_EQ(client.Init(u"GET", u"http://h/"), cvca::kStatusOk);
  std::int32_t status = 0;
  std::string body = "old";
  EXPECT_EQ(client.ExecuteString(status, body), cvca::kStatusOk);
  EXPECT_EQ(http_.log.reads, 0);
  EXPECT_EQ(body, "old");
}

TEST_F(HttpClientTest, BodyReadFailureAndSizeCap) {
  {
    // The read fails after 10000 bytes with 12030, which gives CVN_E_HTTP_READ and the network
    // text; on send, the same 12030 meant unreachable.
    http_.script.body = std::string(20000, 'x');
    http_.script.failReadAfter = 10000;
    cvn::CHttp client;
    ASSERT_EQ(client.Init(u"GET", u"http://h/"), cvca::kStatusOk);
    std::int32_t status = 0;
    std::string body;
    EXPECT_EQ(client.Execute(status, body), cvca::CVN_E_HTTP_READ);
    EXPECT_EQ(client.m_errorText, u"The connection with the server was terminated abnormally\r\n (12030)");
  }
  http_.script = {};
  http_.log = {};
  // A body of exactly kMaxResponseBody is accepted, and the limit the transport receives leaves
  // room above it plus one read buffer.
  http_.script.body = std::string(cvn::kMaxResponseBody, 'y');
  {
    cvn::CHttp client;
    ASSERT_EQ(client.Init(u"GET", u"http://h/"), cvca::kStatusOk);
    std::int32_t status = 0;
    std::string body;
    EXPECT_EQ(client.Execute(status, body), cvca::kStatusOk);
    EXPECT_EQ(body.size(), cvn::kMaxResponseBody);
    EXPECT_GT(http_.log.responseLimit, cvn::kMaxResponseBody + cvn::kReadBuffer);
  }
  // One byte more fails with CVN_E_HTTP_READ and the library text, and the partial body stays
  // within the cap.
  http_.script.body.push_back('z');
  http_.log = {};
  cvn::CHttp client;
  ASSERT_EQ(client.Init(u"GET", u"http://h/"), cvca::kStatusOk);
  std::int32_t status = 0;
  std::string body;
  EXPECT_EQ(client.Execute(status, body), cvca::CVN_E_HTTP_READ);
  EXPECT_EQ(client.m_errorText, u"The response of the server could not be read.\r\n");
  EXPECT_LE(body.size(), cvn::kMaxResponseBody);
}

// The status is set before decoding, so it reads 200 even though the call fails, and the
// undecodable body leaves the target as it was.
TEST_F(HttpClientTest, InvalidUtf8BodyFailsTheWideExecute) {
  http_.script.body = "\xff";
  cvn::CHttp client;
  ASSERT_EQ(client.Init(u"POST", u"http://h/"), cvca::kStatusOk);
  std::int32_t status = 0;
  std::u16string body = u"old";
  EXPECT_EQ(client.ExecuteWString(status, body), cvca::kStatusInvalidArg);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, u"old");
}

}  // namespace
