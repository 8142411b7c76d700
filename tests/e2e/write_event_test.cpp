// Events posted by WriteEvent, in this process, to the local event endpoint.
#include <gtest/gtest.h>
#include <json/json.h>

#include "actions/event_writer.h"
#include "base/utf.h"
#include "e2e/endpoint.h"
#include "e2e/event_e2e.h"
#include "fakes/log_fixture.h"
#include "frame/install_log.h"

namespace {

using cvca::fakes::ParseJson;

// Each test points doc_ at the in-process endpoint, or at nothing, calls WriteEvent, then reads
// back what the endpoint recorded for each request: the raw form body, its decoded fields, the
// event kind and the parsed payload.
class WriteEventEndToEnd : public cvca::fakes::InProcessEndToEnd {
 protected:
  // pathAndQuery is appended to the endpoint's HTTP URL, so a query such as "?status=503" goes
  // with every request. With business false, kBusinessKey stays unset and the body has no
  // business_guid field.
  void UseEndpoint(const std::string& pathAndQuery, bool business = true) {
    doc_.settings[cvn::kEndpointKey] = cvca::Utf8ToUtf16(endpoint().HttpUrl(pathAndQuery));
    if (business) doc_.settings[cvn::kBusinessKey] = u"6F1C2B9A-0000-4000-8000-00000000BEEF";
  }

  // When no event arrives, the EXPECT fails and a null value comes back, so the caller's lookups
  // still run instead of indexing an empty vector.
  Json::Value OnlyEvent() {
    const auto events = endpoint().WaitForEvents(1);
    EXPECT_EQ(events.size(), 1u);
    return events.empty() ? Json::Value() : ParseJson(events[0]);
  }

  // The settings WriteEvent reads the endpoint URL and business guid from; each test starts with a
  // fresh one.
  cvn::SettingsDocument doc_;
};

TEST_F(WriteEventEndToEnd, InstallStartFieldsAndPayloadOrder) {
  // The log is opened before the call so that the "returned 200" line reaches LogBytes.
  InstallLog::Open();
  UseEndpoint("/ev");
  const auto payload = cvn::InstallEventPayload(7, std::string("TOKEN-1"), std::nullopt);
  EXPECT_EQ(cvn::WriteEvent(doc_, cvn::EVENT_INSTALL_START, cvn::PayloadText(payload)), 0);
  const auto e = OnlyEvent();
  EXPECT_TRUE(e["errors"].empty()) << e.toStyledString();
  const std::string body = e["body"].asString();
  // The body is percent-encoded, with even '_' and '-' escaped (%5F, %2D), and its fields come in
  // name order: business_guid, data, id, tid, ts.
  EXPECT_EQ(body.rfind("business%5Fguid=6F1C2B9A%2D0000%2D4000%2D8000%2D00000000BEEF&data=%7B%22hn%22%3A%22", 0), 0u)
      << body;
  EXPECT_NE(body.find("%22itk%22%3A%22TOKEN%2D1%22%2C%22itp%22%3A7"), std::string::npos) << body;
  EXPECT_TRUE(body.ends_with("%7D%0A&id=0&tid=553648158&ts=0")) << body;
  // fields[1] is the decoded data pair, so it must equal the payload text, trailing newline
  // included.
  const std::string data = e["fields"][1][1].asString();
  EXPECT_EQ(data, payload);
  // Payload keys are in name order. "ni" may be absent, so it is compared only when found.
  const auto hn = data.find("\"hn\""), itk = data.find("\"itk\""), itp = data.find("\"itp\"");
  EXPECT_LT(hn, itk);
  EXPECT_LT(itk, itp);
  if (const auto ni = data.find("\"ni\""); ni != std::string::npos) {
    EXPECT_LT(itp, ni);
  }
  EXPECT_EQ(e["kind"].asString(), "install-start");
  EXPECT_NE(LogBytes().find("WriteEvent: returned 200"), std::string::npos);
}

TEST_F(WriteEventEndToEnd, InstallFailedCarriesUnsignedCode) {
  UseEndpoint("/ev");
  // 0x80000005 must appear as the unsigned decimal 2147483653. As "ecd" it sorts before "hn", so
  // it opens the payload.
  const auto payload = cvn::InstallEventPayload(3, std::nullopt, 0x80000005u);
  EXPECT_EQ(cvn::WriteEvent(doc_, cvn::EVENT_INSTALL_FAILED, cvn::PayloadText(payload)), 0);
  const auto e = OnlyEvent();
  EXPECT_EQ(e["kind"].asString(), "install-failed");
  EXPECT_EQ(e["fields"][3][1].asString(), "2164260895");
  EXPECT_EQ(payload.rfind("{\"ecd\":2147483653,\"hn\":", 0), 0u) << payload;
  EXPECT_EQ(e["payload"]["ecd"].asUInt(), 2147483653u);
}

TEST_F(WriteEventEndToEnd, UninstallEvents) {
  UseEndpoint("/ev", false);
  // Neither a tag nor a code makes the payload null, which is sent as data=null%0A.
  EXPECT_EQ(cvn::WriteEvent(doc_, cvn::EVENT_UNINSTALL, cvn::PayloadText(cvn::UninstallEventPayload(std::nullopt, std::nullopt))), 0);
  EXPECT_EQ(cvn::WriteEvent(doc_, cvn::EVENT_UNINSTALL,
                            cvn::PayloadText(cvn::UninstallEventPayload(std::string("AG-1"), 7u))),
            0);
  const auto events = endpoint().WaitForEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(ParseJson(events[0])["body"].asString(), "data=null%0A&id=0&tid=553648166&ts=0");
  EXPECT_EQ(ParseJson(events[1])["body"].asString(),
            "data=%7B%22ag%22%3A%22AG%2D1%22%2C%22ecd%22%3A7%7D%0A&id=0&tid=553648166&ts=0");
}

TEST_F(WriteEventEndToEnd, NoEndpointSendsNothing) {
  doc_.settings[cvn::kBusinessKey] = u"b";
  // Without kEndpointKey, WriteEvent reports success and posts nothing.
  EXPECT_EQ(cvn::WriteEvent(doc_, cvn::EVENT_INSTALL_START, u"{}\n"), 0);
  EXPECT_TRUE(endpoint().Events().empty());
}

TEST_F(WriteEventEndToEnd, InvalidEndpointIsRefused) {
  doc_.settings[cvn::kEndpointKey] = u"ftp://127.0.0.1/ev";
  // An ftp URL is refused with CVN_E_INVALID_WEB_PATH before any request is made.
  EXPECT_EQ(cvn::WriteEvent(doc_, cvn::EVENT_INSTALL_START, u"{}\n"), cvca::CVN_E_INVALID_WEB_PATH);
  EXPECT_TRUE(endpoint().Events().empty());
}

TEST_F(WriteEventEndToEnd, AnswersOtherThan200Fail) {
  // Each query sets how the endpoint answers. Only a 200 with a UTF-8 body succeeds; the other
  // rows show which code each status and result give.
  const std::pair<std::string, cvca::Status> rows[] = {
      {"?status=201", cvca::kStatusFail},
      {"?status=204", cvca::kStatusFail},
      {"?status=500&result=5&detail=busy", cvca::kStatusFail},  // a result that is not negative
      {"?status=503&result=3238330375", cvca::CVN_E_HTTP_UNREACHABLE},
      {"?status=400", cvca::CVN_E_HTTP_BAD_RESPONSE},
      {"?status=200&rawhex=ff", cvca::kStatusInvalidArg},  // delivered, but the body is not UTF-8
  };
  for (const auto& [query, expected] : rows) {
    UseEndpoint("/ev" + query);
    EXPECT_EQ(cvn::WriteEvent(doc_, cvn::EVENT_INSTALL_START, u"{}\n"), expected) << query;
  }
}

TEST_F(WriteEventEndToEnd, UnreachableEndpointLogsStatusZero) {
  InstallLog::Open();
  // Nothing accepts connections on this port, so no HTTP status arrives and the log records 0.
  const cvca::fakes::RefusingPort refusing;
  ASSERT_GT(refusing.port(), 0);
  doc_.settings[cvn::kEndpointKey] = cvca::Utf8ToUtf16("http://127.0.0.1:" + std::to_string(refusing.port()) + "/ev");
  EXPECT_EQ(cvn::WriteEvent(doc_, cvn::EVENT_UNINSTALL, u"null\n"), cvca::CVN_E_HTTP_UNREACHABLE);
  EXPECT_NE(LogBytes().find("WriteEvent: returned 0"), std::string::npos);
}

}  // namespace
