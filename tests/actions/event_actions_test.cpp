// The install event exports over a scripted transport and a fixed network
// identity: which document settings reach the request, the log lines, the
// result.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "demo_keys.h"
#include "fakes/fake_http.h"
#include "fakes/fake_messages.h"
#include "fakes/fake_network.h"
#include "fakes/log_fixture.h"
#include "fakes/temp_dir.h"
#include "frame/exports.h"
#include "frame/install_log.h"
#include "frame/status.h"
#include "tools/cvca-sign/signer.h"

namespace {

using cvca::platform::ScopedOverride;

// Reinterprets a UTF-16 string as the export's character type; the pointer lives only as long as
// the string, and a temporary made from a literal lasts until the end of the full expression, so
// each call below passes it straight into the export.
const cvca::ExportChar* W(const std::u16string& text) { return reinterpret_cast<const cvca::ExportChar*>(text.c_str()); }

// Wraps the given setting elements in config and nimbo elements with CR LF line ends; the inner
// text must end in CR LF itself, as each k constant below does, so that the closing tags keep
// their own lines.
std::string Nimbo(const std::string& inner) {
  return " <config>\r\n  <nimbo>\r\n" + inner + "  </nimbo>\r\n </config>\r\n";
}

// The event URL: its host and path become the request's host and path, and its scheme decides
// whether any request is made at all.
constexpr char kEndpoint[] = "   <endpoint>\r\n    <event>http://ev.example/v1/events</event>\r\n   </endpoint>\r\n";
// Becomes the business_guid form field when present; without it the form starts at data.
constexpr char kBusiness[] = "   <business>\r\n    <uuid>B-1</uuid>\r\n   </business>\r\n";
// Becomes the payload's itk member.
constexpr char kToken[] = "   <install>\r\n    <token>TOKEN-1</token>\r\n   </install>\r\n";

// The fixed identity's part of every payload.
constexpr char kIdentity[] =
    "%22hn%22%3A%22build%2D7%22%2C%22itk%22%3A%22TOKEN%2D1%22%2C%22itp%22%3A7%2C%22ni%22%3A%5B%7B%22ipv4%22%3A%22172%2E16%"
    "2E0%2E5%22%2C%22ipv6%22%3A%22%22%2C%22mac%22%3A%2200%3A1a%3A2b%3A3c%3A4d%3A5e%22%7D%5D%7D%0A";

// Every test gets the same identity: host build-7 and one adapter, index 12, whose MAC and IPv4
// address are the values kIdentity carries.
class InstallEventTest : public cvca::fakes::LoggingTest {
 protected:
  InstallEventTest() : LoggingTest(Log::kClosed) {
    net_.host = "build-7";
    net_.AddAdapter(12, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
    net_.AddAddress(12, 172, 16, 0, 5);
  }

  // Signs with the demo key before writing. A failing ASSERT here ends only this helper, so the
  // test goes on with no file written and fails later at the load.
  void WriteSigned(const std::string& name, const std::string& text) {
    std::string signedText;
    const auto outcome = cvca::sign::SignDocument(cvca::fakes::kDemoPrivateKey, text, signedText);
    // The signer keeps its own lines out of the log: the export opens it afresh.
    InstallLog::ResetForTesting();
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    cvca::fakes::WriteFileBytes(dir_.path() / name, signedText);
  }

  // The log's messages without tick, delta and time stamp, CRs dropped.
  std::vector<std::string> Messages() const {
    return cvca::fakes::LogMessages(LogBytes());
  }

  // The overrides are declared after the fakes, so they are built after them and destroyed before
  // them, and each platform seam is restored while its fake still exists.
  cvca::fakes::FakeMessages messages_;
  cvca::fakes::FakeNetwork net_;
  cvca::fakes::FakeHttp http_;
  ScopedOverride<cvca::platform::Messages> useMessages_{messages_};
  ScopedOverride<cvca::platform::Network> useNetwork_{net_};
  ScopedOverride<cvca::platform::Http> useHttp_{http_};
};

// The business uuid travels as a form field of its own beside the URL-encoded payload. The payload
// is also written to the log in clear text, and its closing newline (%0A in the body) shows there
// as an empty message.
TEST_F(InstallEventTest, StartPostsTheDocumentsSettingsAndTracesThePayload) {
  WriteSigned("global.xml", Nimbo(std::string(kBusiness) + kEndpoint + kToken));
  EXPECT_EQ(caPublishInstallStartEvent(W(u"global.xml"), 7), 0);
  EXPECT_EQ(http_.log.host, u"ev.example");
  EXPECT_EQ(http_.log.verb, u"POST");
  EXPECT_EQ(http_.log.path, u"/v1/events");
  // The form escapes '_', '-' and '.' as well (%5F, %2D, %2E), so B-1 is sent as B%2D1.
  EXPECT_EQ(http_.log.sentBody, "business%5Fguid=B%2D1&data=%7B" + std::string(kIdentity) + "&id=0&tid=553648158&ts=0");
  const std::vector<std::string> expected = {
      "caPublishInstallStartEvent: Loading global.xml",
      "cvn::GetHostname: entering",
      "cvn::GetHostname: found host build-7",
      "caPublishInstallStartEvent: {\"hn\":\"build-7\",\"itk\":\"TOKEN-1\",\"itp\":7,\"ni\":[{\"ipv4\":\"172.16.0.5\","
      "\"ipv6\":\"\",\"mac\":\"00:1a:2b:3c:4d:5e\"}]}",
      "",
      "WriteEvent: returned 200",
  };
  EXPECT_EQ(Messages(), expected);
}

// Without a business element there is no business_guid field. The code 0xFFFFFFFE is written as
// the unsigned decimal 4294967294 and comes first, before hn. Unlike the start event, this event's
// payload is not logged.
TEST_F(InstallEventTest, FailedCarriesTheCodeAndKeepsThePayloadOutOfTheLog) {
  WriteSigned("global.xml", Nimbo(std::string(kEndpoint) + kToken));
  EXPECT_EQ(caPublishInstallFailedEvent(W(u"global.xml"), 7, 0xFFFFFFFEu), 0);
  EXPECT_EQ(http_.log.sentBody, "data=%7B%22ecd%22%3A4294967294%2C" + std::string(kIdentity) +
                                    "&id=0&tid=2164260895&ts=0");
  const std::vector<std::string> expected = {
      "caPublishInstallFailedEvent: Loading global.xml",
      "cvn::GetHostname: entering",
      "cvn::GetHostname: found host build-7",
      "WriteEvent: returned 200",
  };
  EXPECT_EQ(Messages(), expected);
}

// With no token there is no itk, and with the sockets layer down there are no hn and ni either,
// leaving only itp; 4294967295 goes through as unsigned.
TEST_F(InstallEventTest, WithoutTokenOrIdentityThePayloadHasOnlyWhatIsKnown) {
  WriteSigned("global.xml", Nimbo(kEndpoint));
  net_.startupError = 10091;  // the sockets layer does not start
  EXPECT_EQ(caPublishInstallStartEvent(W(u"global.xml"), 4294967295u), 0);
  EXPECT_EQ(http_.log.sentBody, "data=%7B%22itp%22%3A4294967295%7D%0A&id=0&tid=553648158&ts=0");
}

// The host name is UTF-8 when it enters the payload, which writes it as a JSON escape.
TEST_F(InstallEventTest, NonAsciiHostNameReachesThePayload) {
  WriteSigned("global.xml", Nimbo(kEndpoint));
  net_.host = "b\xc3\xbc" "ro";
  EXPECT_EQ(caPublishInstallStartEvent(W(u"global.xml"), 1), 0);
  ASSERT_TRUE(http_.log.sentBody.has_value());
  // rfind with position 0 only matches at the start, so this tests for a prefix.
  EXPECT_EQ(http_.log.sentBody->rfind("data=%7B%22hn%22%3A%22b%5Cu00fcro%22%2C", 0), 0u) << *http_.log.sentBody;
}

TEST_F(InstallEventTest, DocumentsThatDoNotLoadSendNothing) {
  WriteSigned("global.xml", Nimbo(std::string(kEndpoint) + kToken));
  std::string text = cvca::fakes::ReadFileBytes(dir_.path() / "global.xml");
  // Changing the token after signing leaves the signature stale, so the load must refuse this
  // copy.
  text.replace(text.find("TOKEN-1"), 7, "TOKEN-2");
  cvca::fakes::WriteFileBytes(dir_.path() / "tampered.xml", text);

  EXPECT_EQ(caPublishInstallStartEvent(W(u"tampered.xml"), 1), 0);
  EXPECT_EQ(caPublishInstallFailedEvent(W(u"missing.xml"), 1, 2), 0);
  EXPECT_EQ(caPublishInstallFailedEvent(nullptr, 1, 2), 0);
  // None of the three calls (tampered, missing file, null path) opens an HTTP session.
  EXPECT_EQ(http_.log.sessionsOpened, 0);
  const auto messages = Messages();
  ASSERT_GE(messages.size(), 3u);
  // The null path is logged as (null), and the two lines after it are load errors from the same
  // call.
  EXPECT_EQ(messages[messages.size() - 3], "caPublishInstallFailedEvent: Loading (null)");
  for (std::size_t i = messages.size() - 2; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].rfind("ERROR: CXml::FindNode: xml not loaded", 0), 0u) << messages[i];
  }
  // No document loaded, so the host name is never looked up.
  for (const auto& m : messages) EXPECT_EQ(m.find("GetHostname"), std::string::npos) << m;
}

// A document without a signature does not pass a verifying load: its
// endpoint is never used.
TEST_F(InstallEventTest, UnsignedDocumentIsRefused) {
  // Written without WriteSigned, so no signature node exists.
  cvca::fakes::WriteFileBytes(dir_.path() / "plain.xml", Nimbo(kEndpoint));
  EXPECT_EQ(caPublishInstallStartEvent(W(u"plain.xml"), 1), 0);
  EXPECT_EQ(http_.log.sessionsOpened, 0);
  // The first message is the Loading line, so the verification error is the second.
  EXPECT_EQ(Messages().at(1).rfind("ERROR: CXml::Load: failed to verify xml signature on file plain.xml. "
                                   "Signature node was not found",
                                   0),
            0u);
}

// Only a 200 counts as success; a failed send and a non-http scheme map to their own status codes.
TEST_F(InstallEventTest, TheStatusOfTheRequestIsTheResult) {
  WriteSigned("global.xml", Nimbo(kEndpoint));
  http_.script.statusText = u"204";
  EXPECT_EQ(caPublishInstallStartEvent(W(u"global.xml"), 1), cvca::kStatusFail);
  // Clears the 204 so that only the send error decides the next call.
  http_.script = {};
  http_.script.sendError = 12029;  // cannot connect
  EXPECT_EQ(caPublishInstallFailedEvent(W(u"global.xml"), 1, 2), cvca::CVN_E_HTTP_UNREACHABLE);
  // A send that fails reports status 0 in the log.
  EXPECT_EQ(Messages().back(), "WriteEvent: returned 0");
  WriteSigned("ftp.xml", Nimbo("   <endpoint>\r\n    <event>ftp://ev.example/e</event>\r\n   </endpoint>\r\n"));
  EXPECT_EQ(caPublishInstallStartEvent(W(u"ftp.xml"), 1), cvca::CVN_E_INVALID_WEB_PATH);
}

}  // namespace
