/*
 * Tests cvn::WriteEvent and the payload builders directly, with a SettingsDocument filled in
 * memory instead of a signed file. The fixture gives the same fixed host and adapter as the export
 * tests and routes messages, network and HTTP through fakes. Each test sets endpoint and business
 * keys on doc_, calls WriteEvent, then reads the fake HTTP log and the install log.
 */
#include "actions/event_writer.h"

#include <gtest/gtest.h>

#include <map>

#include "fakes/fake_http.h"
#include "fakes/fake_messages.h"
#include "fakes/fake_network.h"
#include "fakes/log_fixture.h"
#include "fakes/temp_dir.h"
#include "frame/install_log.h"

namespace {

using cvca::platform::ScopedOverride;

class EventWriterTest : public cvca::fakes::LoggingTest {
 protected:
  EventWriterTest() {
    net_.host = "build-7";
    net_.AddAdapter(12, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
    net_.AddAddress(12, 172, 16, 0, 5);
  }

  cvca::fakes::FakeMessages messages_;
  cvca::fakes::FakeNetwork net_;
  cvca::fakes::FakeHttp http_;
  ScopedOverride<cvca::platform::Messages> useMessages_{messages_};
  ScopedOverride<cvca::platform::Network> useNetwork_{net_};
  ScopedOverride<cvca::platform::Http> useHttp_{http_};
  // Starts with no settings in each test; keys are added per test.
  cvn::SettingsDocument doc_;
};

// Members come out in name order (ecd, hn, itk, itp, ni) and absent optionals are left out. An
// uninstall payload with nothing in it is the JSON null. Each payload ends in a newline.
// 0x80000005 prints as the unsigned 2147483653, and an ecd of 0 is still written.
TEST_F(EventWriterTest, PayloadsInMemberOrder) {
  EXPECT_EQ(cvn::InstallEventPayload(7, std::string("T"), std::nullopt),
            "{\"hn\":\"build-7\",\"itk\":\"T\",\"itp\":7,\"ni\":[{\"ipv4\":\"172.16.0.5\",\"ipv6\":\"\","
            "\"mac\":\"00:1a:2b:3c:4d:5e\"}]}\n");
  EXPECT_EQ(cvn::InstallEventPayload(4294967295u, std::nullopt, 0x80000005u).rfind(
                "{\"ecd\":2147483653,\"hn\":\"build-7\",\"itp\":4294967295,\"ni\":", 0),
            0u);
  EXPECT_EQ(cvn::UninstallEventPayload(std::nullopt, std::nullopt), "null\n");
  EXPECT_EQ(cvn::UninstallEventPayload(std::string("A"), 7u), "{\"ag\":\"A\",\"ecd\":7}\n");
  EXPECT_EQ(cvn::UninstallEventPayload(std::nullopt, 0u), "{\"ecd\":0}\n");
  // A host name outside ASCII stays readable in the JSON text.
  net_.host = "h\xc3\xa9";
  const std::string payload = cvn::InstallEventPayload(1, std::nullopt, std::nullopt);
  EXPECT_FALSE(cvn::PayloadText(payload).empty()) << payload;
}

// The port comes from the URL (8443) and the path follows it; the business key becomes a form
// field before data.
TEST_F(EventWriterTest, PostsTheFormToTheEndpoint) {
  doc_.settings[cvn::kEndpointKey] = u"https://ev.example:8443/api/events";
  doc_.settings[cvn::kBusinessKey] = u"B-1";
  EXPECT_EQ(cvn::WriteEvent(doc_, cvn::EVENT_UNINSTALL, u"{\"ag\":\"A\"}\n"), 0);
  EXPECT_EQ(http_.log.host, u"ev.example");
  EXPECT_EQ(http_.log.port, 8443);
  EXPECT_EQ(http_.log.verb, u"POST");
  EXPECT_EQ(http_.log.path, u"/api/events");
  EXPECT_EQ(http_.log.sentBody,
            "business%5Fguid=B%2D1&data=%7B%22ag%22%3A%22A%22%7D%0A&id=0&tid=553648166&ts=0");
  EXPECT_NE(LogBytes().find("WriteEvent: returned 200"), std::string::npos);
}

// Without an endpoint the call returns 0 with no session opened and nothing logged.
TEST_F(EventWriterTest, NothingToReportWithoutEndpoint) {
  doc_.settings[cvn::kBusinessKey] = u"B-1";
  EXPECT_EQ(cvn::WriteEvent(doc_, cvn::EVENT_INSTALL_START, u"{}\n"), 0);
  EXPECT_EQ(http_.log.sessionsOpened, 0);
  EXPECT_EQ(LogBytes().find("WriteEvent"), std::string::npos);
}

// Any status other than 200 fails, 2xx included. A 500 whose body result is 3238330375 gives
// CVN_E_HTTP_UNREACHABLE, while result 5 stays kStatusFail. A send error logs status 0, and a 200
// whose body is the single byte 0xff gives kStatusInvalidArg.
TEST_F(EventWriterTest, Results) {
  doc_.settings[cvn::kEndpointKey] = u"http://ev.example/e";
  struct Row {
    std::u16string status;
    std::string body;
    std::uint32_t sendError;
    cvca::Status expected;
    const char* line;
  };
  const Row rows[] = {
      {u"201", "", 0, cvca::kStatusFail, "WriteEvent: returned 201"},
      {u"304", "", 0, cvca::kStatusFail, "WriteEvent: returned 304"},
      {u"500", R"({"result":5})", 0, cvca::kStatusFail, "WriteEvent: returned 500"},
      {u"500", R"({"result":3238330375})", 0, cvca::CVN_E_HTTP_UNREACHABLE, "WriteEvent: returned 500"},
      {u"200", "", 12029, cvca::CVN_E_HTTP_UNREACHABLE, "WriteEvent: returned 0"},
      {u"200", "\xff", 0, cvca::kStatusInvalidArg, "WriteEvent: returned 200"},
  };
  for (const auto& row : rows) {
    // Both script and log are cleared so no status, body, send error or recorded request carries
    // over from the row before.
    http_.script = {};
    http_.log = {};
    http_.script.statusText = row.status;
    http_.script.body = row.body;
    http_.script.sendError = row.sendError;
    EXPECT_EQ(cvn::WriteEvent(doc_, cvn::EVENT_INSTALL_START, u"{}\n"), row.expected) << row.line;
    EXPECT_NE(LogBytes().find(row.line), std::string::npos) << row.line;
  }
  // A scheme other than http or https is refused before any request.
  doc_.settings[cvn::kEndpointKey] = u"ftp://ev.example/e";
  EXPECT_EQ(cvn::WriteEvent(doc_, cvn::EVENT_INSTALL_START, u"{}\n"), cvca::CVN_E_INVALID_WEB_PATH);
}

}  // namespace
