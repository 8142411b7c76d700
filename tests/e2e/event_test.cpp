// The event actions end to end: the runner calls the export with a signed
// configuration document whose endpoint is the local event endpoint
// (tools/event-endpoint) on a free loopback port, and the endpoint records
// what arrived. The documents are signed at test time with this build's
// cvca-sign (CVCA_SIGN, when set, names another) and the DEMO key, which the
// library of this build verifies against. The other event cases end to end
// are beside this file: WriteEvent (write_event_test.cpp) and the client
// (http_test.cpp) in this process, and cvca-event-post (event_post_test.cpp).
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "build_key.h"
#include "e2e/endpoint.h"
#include "e2e/event_e2e.h"
#include "fakes/log_fixture.h"
#include "fakes/run_process.h"
#include "fakes/temp_dir.h"
#include "frame/install_log.h"
#include "frame/status.h"

namespace {

using cvca::fakes::ProcessResult;
using cvca::fakes::ReadFileBytes;
using cvca::fakes::WriteFileBytes;
using cvca::fakes::Endpoint;
using cvca::fakes::ParseJson;

constexpr char kBusiness[] = "6F1C2B9A-0000-4000-8000-00000000BEEF";
constexpr char kToken[] = "TOKEN-1";

// The nimbo settings of a test document; an empty text leaves the setting out.
struct Settings {
  std::string endpoint;
  std::string business;
  std::string token;
};

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string ConfigText(const Settings& s) {
  std::string text = " <config>\r\n  <nimbo>\r\n   <policy_enabled>0</policy_enabled>\r\n";
  if (!s.business.empty()) text += "   <business>\r\n    <uuid>" + XmlEscape(s.business) + "</uuid>\r\n   </business>\r\n";
  if (!s.endpoint.empty()) text += "   <endpoint>\r\n    <event>" + XmlEscape(s.endpoint) + "</event>\r\n   </endpoint>\r\n";
  if (!s.token.empty()) text += "   <install>\r\n    <token>" + XmlEscape(s.token) + "</token>\r\n   </install>\r\n";
  text += "  </nimbo>\r\n </config>\r\n";
  return text;
}

std::string Signed(std::int32_t status) { return std::to_string(status); }

// The runner's current directory is the scratch one, where its install log is.
class EventEndToEnd : public testing::Test, protected cvca::fakes::ScratchLog {
 protected:
  EventEndToEnd() : ScratchLog(Log::kClosed) {}
  void SetUp() override {
    runner_ = cvca::fakes::RunnerCommand();
    if (runner_.empty()) GTEST_SKIP() << "CVCA_RUNNER is not set";
    if (!cvca::fakes::kBuildTrustsDemoKey) GTEST_SKIP() << cvca::fakes::kOtherKeySkipReason;
    const char* sign = std::getenv("CVCA_SIGN");
    sign_ = sign != nullptr && *sign != 0 ? sign : CVCA_SIGN_PROGRAM;
    ASSERT_TRUE(endpoint_.ready()) << "the local event endpoint did not start (python3?)";
  }

  ProcessResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = runner_;
    argv.insert(argv.end(), args.begin(), args.end());
    return cvca::fakes::RunProcess(argv, dir_.path());
  }

  // Writes the document signed with the DEMO key to name (relative to the
  // runner's directory).
  void SignDocument(const std::string& name, const Settings& settings) {
    const auto plain = work_.path() / (std::filesystem::path(name).filename().string() + ".in.xml");
    WriteFileBytes(plain, ConfigText(settings));
    const auto target = dir_.path() / name;
    std::filesystem::create_directories(target.parent_path());
    const auto r = cvca::fakes::RunProcess(
        {sign_, "sign", std::string(CVCA_SOURCE_DIR) + "/demo/keys/config-private.pem", plain.string(), target.string()},
        work_.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  Settings Full(const std::string& pathAndQuery) const {
    return {endpoint_.HttpUrl(pathAndQuery), kBusiness, kToken};
  }

  // The results the runner printed, in call order.
  static std::vector<std::string> Results(const std::string& out) {
    std::vector<std::string> results;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("result: ", 0) == 0) results.push_back(line.substr(8));
    }
    return results;
  }

  // The log's messages without tick, delta and time stamp, CRs dropped.
  std::vector<std::string> LogMessages() const {
    return cvca::fakes::LogMessages(ReadFileBytes(dir_.path() / "corvex_install.log"));
  }

  bool LogHas(const std::string& message) const {
    for (const auto& m : LogMessages()) {
      if (m == message) return true;
    }
    return false;
  }

  bool LogHasPrefix(const std::string& prefix) const {
    for (const auto& m : LogMessages()) {
      if (m.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::vector<Json::Value> Events(std::size_t expected) const {
    std::vector<Json::Value> events;
    for (const auto& line : endpoint_.WaitForEvents(expected)) events.push_back(ParseJson(line));
    return events;
  }

  static std::vector<std::string> FieldNames(const Json::Value& event) {
    std::vector<std::string> names;
    for (const auto& field : event["fields"]) names.push_back(field[0].asString());
    return names;
  }

  static std::string Header(const Json::Value& event, const std::string& name) {
    for (const auto& h : event["headers"]) {
      if (h[0].asString() == name) return h[1].asString();
    }
    return {};
  }

  std::vector<std::string> runner_;

  // The runner is the Windows one under Wine's 32-bit or 64-bit loader.
  bool UnderWine() const { return cvca::fakes::UnderWine(runner_); }
  std::string sign_;
  cvca::fakes::TempDir work_;  // the endpoint's files and the unsigned documents
  Endpoint endpoint_{work_.path()};
};

TEST_F(EventEndToEnd, InstallStartPostsTheSignedDocumentsSettings) {
  SignDocument("doc.xml", Full("/v1/events"));
  const auto r = Run({"caPublishInstallStartEvent", "doc.xml", "7"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Results(r.out), std::vector<std::string>{"0"}) << r.out;

  const auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  EXPECT_TRUE(e["errors"].empty()) << e.toStyledString();
  EXPECT_EQ(e["method"].asString(), "POST");
  EXPECT_EQ(e["path"].asString(), "/v1/events");
  EXPECT_EQ(Header(e, "User-Agent"), "CorvaneShield/3.0.3.6858");
  EXPECT_EQ(Header(e, "Content-Type"), "");
  EXPECT_EQ(e["kind"].asString(), "install-start");
  EXPECT_EQ(FieldNames(e), (std::vector<std::string>{"business_guid", "data", "id", "tid", "ts"}));
  const std::string body = e["body"].asString();
  EXPECT_EQ(body.rfind("business%5Fguid=6F1C2B9A%2D0000%2D4000%2D8000%2D00000000BEEF&data=%7B%22hn%22%3A%22", 0), 0u)
      << body;
  EXPECT_TRUE(body.ends_with("%7D%0A&id=0&tid=553648158&ts=0")) << body;

  // "hn", "itk", "itp" and, where the machine has a qualifying adapter, "ni".
  const auto& payload = e["payload"];
  EXPECT_TRUE(payload["hn"].isString());
  EXPECT_EQ(payload["itk"].asString(), kToken);
  EXPECT_EQ(payload["itp"].asUInt(), 7u);
  std::vector<std::string> members = payload.getMemberNames();
  if (payload.isMember("ni")) {
    EXPECT_EQ(members, (std::vector<std::string>{"hn", "itk", "itp", "ni"}));
    for (const auto& adapter : payload["ni"]) {
      EXPECT_EQ(adapter.getMemberNames(), (std::vector<std::string>{"ipv4", "ipv6", "mac"}));
      EXPECT_EQ(adapter["ipv6"].asString(), "");
    }
  } else {
    EXPECT_EQ(members, (std::vector<std::string>{"hn", "itk", "itp"}));
  }

  // The payload line carries the text that was posted (its line feed ends the line).
  std::string data = e["fields"][1][1].asString();
  ASSERT_TRUE(data.ends_with("\n"));
  data.pop_back();
  const auto messages = LogMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "caPublishInstallStartEvent: Loading doc.xml");
  EXPECT_TRUE(LogHas("caPublishInstallStartEvent: " + data)) << ReadFileBytes(dir_.path() / "corvex_install.log");
  EXPECT_EQ(messages.back(), "WriteEvent: returned 200");
}

TEST_F(EventEndToEnd, InstallFailedCarriesTheFailureCodeUnsigned) {
  SignDocument("doc.xml", {endpoint_.HttpUrl("/v1/events"), "", kToken});
  const auto r = Run({"caPublishInstallFailedEvent", "doc.xml", "3", "0x80000005"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Results(r.out), std::vector<std::string>{"0"}) << r.out;
  const auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  const auto& e = events[0];
  EXPECT_TRUE(e["errors"].empty()) << e.toStyledString();
  EXPECT_EQ(e["kind"].asString(), "install-failed");
  // Without a business identifier the body starts with the payload.
  EXPECT_EQ(e["body"].asString().rfind("data=%7B%22ecd%22%3A2147483653%2C%22hn%22%3A%22", 0), 0u)
      << e["body"].asString();
  EXPECT_EQ(FieldNames(e), (std::vector<std::string>{"data", "id", "tid", "ts"}));
  EXPECT_EQ(e["fields"][2][1].asString(), "2164260895");
  EXPECT_EQ(e["payload"]["ecd"].asUInt(), 2147483653u);
  EXPECT_EQ(e["payload"]["itp"].asUInt(), 3u);
  EXPECT_EQ(e["payload"]["itk"].asString(), kToken);
  // The failed event's payload is not written to the log.
  const auto messages = LogMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "caPublishInstallFailedEvent: Loading doc.xml");
  for (const auto& m : messages) EXPECT_NE(m.rfind("caPublishInstallFailedEvent: {", 0), 0u) << m;
  EXPECT_EQ(messages.back(), "WriteEvent: returned 200");
}

TEST_F(EventEndToEnd, DocumentsThatDoNotLoadSendNothing) {
  // A signed document whose configuration was changed after signing.
  SignDocument("tampered.xml", Full("/v1/events"));
  std::string text = ReadFileBytes(dir_.path() / "tampered.xml");
  const auto at = text.find(kToken);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, std::string(kToken).size(), "TOKEN-2");
  WriteFileBytes(dir_.path() / "tampered.xml", text);

  WriteFileBytes(dir_.path() / "events.script",
                 "caPublishInstallStartEvent tampered.xml 1\n"
                 "caPublishInstallFailedEvent tampered.xml 1 2\n"
                 "caPublishInstallStartEvent missing.xml 1\n"
                 "caPublishInstallStartEvent --null 1\n"
                 "caPublishInstallFailedEvent --null 1 2\n");
  const auto r = Run({"--script", "events.script"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Results(r.out), (std::vector<std::string>{"0", "0", "0", "0", "0"})) << r.out;
  EXPECT_TRUE(endpoint_.Events().empty());

  // An absent path: each of the two settings WriteEvent asks for finds no document.
  const auto messages = LogMessages();
  const auto absent = std::find(messages.begin(), messages.end(), "caPublishInstallStartEvent: Loading (null)");
  ASSERT_NE(absent, messages.end());
  ASSERT_GE(messages.end() - absent, 4);
  EXPECT_EQ(absent[1].rfind("ERROR: CXml::FindNode: xml not loaded", 0), 0u) << absent[1];
  EXPECT_EQ(absent[2].rfind("ERROR: CXml::FindNode: xml not loaded", 0), 0u) << absent[2];
  EXPECT_EQ(absent[3], "caPublishInstallFailedEvent: Loading (null)");
  for (const auto& m : messages) EXPECT_EQ(m.find("WriteEvent: returned"), std::string::npos) << m;
}

TEST_F(EventEndToEnd, ResultsOfTheEndpointsAnswers) {
  struct Row {
    std::string name;
    Settings settings;
    std::int32_t expected;
    bool sent;
  };
  const std::vector<Row> rows = {
      {"none.xml", {"", kBusiness, kToken}, 0, false},
      {"ok.xml", Full("/v1/events"), 0, true},
      {"created.xml", Full("/v1/events?status=201"), cvca::kStatusFail, true},
      {"nocontent.xml", Full("/v1/events?status=204"), cvca::kStatusFail, true},
      {"document.xml", Full("/v1/events?status=503&result=3238330375&detail=later"), cvca::CVN_E_HTTP_UNREACHABLE,
       true},
      {"positive.xml", Full("/v1/events?status=500&result=5&detail=busy"), cvca::kStatusFail, true},
      {"nodocument.xml", Full("/v1/events?status=400"), cvca::CVN_E_HTTP_BAD_RESPONSE, true},
      {"ftp.xml", {"ftp://127.0.0.1/v1/events", kBusiness, kToken}, cvca::CVN_E_INVALID_WEB_PATH, false},
  };
  std::string script;
  std::size_t sent = 0;
  for (const auto& row : rows) {
    SignDocument(row.name, row.settings);
    script += "caPublishInstallStartEvent " + row.name + " 1\n";
    sent += row.sent;
  }
  WriteFileBytes(dir_.path() / "events.script", script);
  const auto r = Run({"--script", "events.script"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto results = Results(r.out);
  ASSERT_EQ(results.size(), rows.size()) << r.out;
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(results[i], Signed(rows[i].expected)) << rows[i].name;
  EXPECT_EQ(Events(sent).size(), sent);
  EXPECT_TRUE(LogHasPrefix("ERROR: Invalid web path given to Init (or bad regex): [ ftp://127.0.0.1/v1/events ]."))
      << ReadFileBytes(dir_.path() / "corvex_install.log");
}

TEST_F(EventEndToEnd, RefusedConnectionIsUnreachable) {
  const cvca::fakes::RefusingPort refusing;
  ASSERT_GT(refusing.port(), 0);
  SignDocument("doc.xml", {"http://127.0.0.1:" + std::to_string(refusing.port()) + "/v1/events", "", ""});
  const auto r = Run({"caPublishInstallStartEvent", "doc.xml", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Results(r.out), std::vector<std::string>{Signed(cvca::CVN_E_HTTP_UNREACHABLE)}) << r.out;
  EXPECT_TRUE(LogHas("WriteEvent: returned 0")) << ReadFileBytes(dir_.path() / "corvex_install.log");
}

TEST_F(EventEndToEnd, HttpsFromTheTrustedCa) {
  if (!cvca::fakes::HaveTestCa()) GTEST_SKIP() << "this build trusts no test CA (-DCVCA_HTTPS_TEST_CA=ON)";
  // The Windows transport trusts the system's roots only: the build's extra
  // root is not added to WinHTTP's check, so no test CA passes under Wine.
  // The refusals below run there.
  if (UnderWine()) GTEST_SKIP() << "the Windows transport trusts no extra root";
  ASSERT_GT(endpoint_.httpsPort(), 0);
  SignDocument("doc.xml", {endpoint_.HttpsUrl("/v1/events"), kBusiness, kToken});
  const auto r = Run({"caPublishInstallStartEvent", "doc.xml", "9"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Results(r.out), std::vector<std::string>{"0"}) << r.out;
  const auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["scheme"].asString(), "https");
  EXPECT_TRUE(events[0]["errors"].empty()) << events[0].toStyledString();
  EXPECT_EQ(events[0]["payload"]["itp"].asUInt(), 9u);
}

// A server with a self-signed certificate for another name, or with one for
// the right name from a CA nobody trusts, answers the event: the token and the
// machine's names never reach it, and the action reports the failure.
TEST_F(EventEndToEnd, HttpsImpostorGetsNothing) {
  for (const char* certificate : {"self-signed", "untrusted-ca"}) {
    SCOPED_TRACE(certificate);
    cvca::fakes::TempDir impostorDir;
    Endpoint impostor(impostorDir.path(), "", certificate);
    ASSERT_TRUE(impostor.ready());
    SignDocument("doc.xml", {impostor.HttpsUrl("/v1/events"), kBusiness, kToken});
    const auto r = Run({"caPublishInstallStartEvent", "doc.xml", "9"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Results(r.out), std::vector<std::string>{Signed(cvca::kStatusFail)}) << r.out;
    EXPECT_NE(r.out.find("Error occured, 0x80004005: "), std::string::npos) << r.out;
    EXPECT_TRUE(impostor.Events().empty()) << "the event reached the impostor";
    EXPECT_TRUE(LogHas("WriteEvent: returned 0")) << ReadFileBytes(dir_.path() / "corvex_install.log");
  }
}

// An endpoint that takes the request and never answers: however the event
// is posted, it ends in a failure within the client's time-outs instead of
// holding the installer, and the request did arrive.
enum class Poster {
  kExport,      // caPublishInstallStartEvent through the runner, the client's own time-outs
  kWriteEvent,  // WriteEvent in this process, the client's own time-outs
  kClient,      // the client in this process, with the given time-outs
};

struct StalledCase {
  const char* name;
  Poster poster;
  bool https;
  std::int32_t timeoutMs;  // the client's four time-outs; 0 keeps its own
  const char* pathAndQuery;
  double atLeastSeconds;   // 0: not checked
  double belowSeconds;
};

void PrintTo(const StalledCase& row, std::ostream* os) { *os << row.name; }

class StalledEndpoint : public EventEndToEnd, public testing::WithParamInterface<StalledCase> {
 protected:
  void SetUp() override {
    const auto& c = GetParam();
    if (c.poster == Poster::kExport) {
      EventEndToEnd::SetUp();
      // Wine's WinHTTP does not end a receive that never completes: the request
      // waits for the endpoint instead of its time-out.
      if (!IsSkipped() && UnderWine()) GTEST_SKIP() << "the receive time-out does not hold under Wine";
      return;
    }
    runner_ = cvca::fakes::RunnerCommand();
    if (UnderWine()) GTEST_SKIP() << cvca::fakes::kInProcessUnderWine;
    if (c.https && !cvca::fakes::HaveTestCa()) GTEST_SKIP() << "this build trusts no test CA (-DCVCA_HTTPS_TEST_CA=ON)";
    ASSERT_TRUE(endpoint_.ready()) << "the local event endpoint did not start (python3?)";
  }

  struct Outcome {
    cvca::Status status;
    std::int32_t httpStatus;  // the client's, -1 where it is not known
    double seconds;
  };

  Outcome PostToTheStalledEndpoint() {
    const auto& c = GetParam();
    const std::string url = c.https ? endpoint_.HttpsUrl(c.pathAndQuery) : endpoint_.HttpUrl(c.pathAndQuery);
    auto started = std::chrono::steady_clock::now();
    const auto seconds = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    switch (c.poster) {
      case Poster::kExport: {
        SignDocument("doc.xml", {url, kBusiness, kToken});
        started = std::chrono::steady_clock::now();
        const auto r = Run({"caPublishInstallStartEvent", "doc.xml", "1"});
        const double took = seconds();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto results = Results(r.out);
        EXPECT_EQ(results.size(), 1u) << r.out;
        if (results.size() != 1) return {cvca::kStatusOk, -1, took};
        return {static_cast<cvca::Status>(std::stoll(results[0])), -1, took};
      }
      case Poster::kWriteEvent: {
        cvn::SettingsDocument doc;
        doc.settings[cvn::kEndpointKey] = cvca::Utf8ToUtf16(url);
        doc.settings[cvn::kBusinessKey] = cvca::Utf8ToUtf16(kBusiness);
        const auto status = cvn::WriteEvent(doc, cvn::EVENT_INSTALL_START, u"{}\n");
        return {status, -1, seconds()};
      }
      case Poster::kClient: {
        const auto out = cvca::fakes::PostInstallStart(url, c.timeoutMs);
        return {out.hr, out.status, out.seconds};
      }
    }
    return {cvca::kStatusOk, -1, seconds()};
  }
};

TEST_P(StalledEndpoint, EndsInAFailureWithinTheTimeouts) {
  const auto& c = GetParam();
  const auto out = PostToTheStalledEndpoint();
  EXPECT_LT(out.status, 0) << out.status;
  if (c.poster != Poster::kExport) {
    EXPECT_EQ(out.status, cvca::kStatusFail);
  }
  if (c.poster == Poster::kClient) {
    EXPECT_EQ(out.httpStatus, 0);
  }
  EXPECT_LT(out.seconds, c.belowSeconds);
  if (c.atLeastSeconds > 0) {
    EXPECT_GE(out.seconds, c.atLeastSeconds);
  }
  EXPECT_EQ(Events(1).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Posters, StalledEndpoint,
    testing::Values(
        StalledCase{"ExportWithTheClientsTimeouts", Poster::kExport, false, 0, "/v1/events?mode=stall&seconds=150", 0,
                    90.0},
        StalledCase{"WriteEventWithTheClientsTimeouts", Poster::kWriteEvent, false, 0, "/ev?mode=stall&seconds=120",
                    29.0, 85.0},
        StalledCase{"ClientWithShortTimeouts", Poster::kClient, false, 800, "/ev?mode=stall", 0.7, 5.0},
        StalledCase{"ClientWithShortTimeoutsOverHttps", Poster::kClient, true, 800, "/ev?mode=stall", 0, 5.0}),
    [](const auto& param) { return std::string(param.param.name); });

// An installed agent for the uninstall events: Corvane/Shield is the install
// directory, policy.xml (signed, with the endpoint) and local.xml beside it.
class UninstallEventEndToEnd : public EventEndToEnd {
 protected:
  void MakeTree(const Settings& policy, const std::string& agent) {
    SignDocument("Corvane/Shield/global.xml", {});
    SignDocument("Corvane/policy.xml", policy);
    std::string local = " <config>\r\n  <agent>\r\n   <version>3.0</version>\r\n";
    if (!agent.empty()) local += "   <uuid>" + agent + "</uuid>\r\n";
    local += "  </agent>\r\n </config>\r\n";
    WriteFileBytes(dir_.path() / "Corvane/local.xml", local);
  }
};

TEST_F(UninstallEventEndToEnd, StartAndFailedPostTheAgentToThePolicysEndpoint) {
  // The endpoint lies inside the policy's signed Object: the policy is read
  // with its signature checked, so it is found and the events are sent.
  MakeTree({endpoint_.HttpUrl("/v1/events"), kBusiness, ""}, "AG-1");
  // The second call finds the install directory still current.
  WriteFileBytes(dir_.path() / "uninstall.script",
                 "caPublishUninstallStartEvent Corvane/Shield\n"
                 "caPublishUninstallFailedEvent . 0x80000001\n");
  const auto r = Run({"--script", "uninstall.script"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Results(r.out), (std::vector<std::string>{"0", "0"})) << r.out;
  const auto events = Events(2);
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_TRUE(e["errors"].empty()) << e.toStyledString();
    EXPECT_EQ(e["kind"].asString(), "uninstall");
    EXPECT_EQ(e["method"].asString(), "POST");
    EXPECT_EQ(e["path"].asString(), "/v1/events");
  }
  EXPECT_EQ(events[0]["body"].asString(),
            "business%5Fguid=6F1C2B9A%2D0000%2D4000%2D8000%2D00000000BEEF&data=%7B%22ag%22%3A%22AG%2D1%22%7D%0A"
            "&id=0&tid=553648166&ts=0");
  EXPECT_EQ(events[1]["body"].asString(),
            "business%5Fguid=6F1C2B9A%2D0000%2D4000%2D8000%2D00000000BEEF&data=%7B%22ag%22%3A%22AG%2D1%22%2C%22ecd%22%"
            "3A2147483649%7D%0A&id=0&tid=553648166&ts=0");

  // The log stays where the first call opened it; only the start event traces its payload.
  const std::vector<std::string> expected = {
      "caPublishUninstallStartEvent: Loading Corvane/Shield",
      "caPublishUninstallStartEvent: {\"ag\":\"AG-1\"}",
      "",
      "WriteEvent: returned 200",
      "caPublishUninstallFailedEvent: Loading .",
      "WriteEvent: returned 200",
  };
  EXPECT_EQ(LogMessages(), expected);
}

TEST_F(UninstallEventEndToEnd, WithoutAgentThePayloadIsNull) {
  MakeTree({endpoint_.HttpUrl("/v1/events"), "", ""}, "");
  const auto r = Run({"caPublishUninstallStartEvent", "Corvane/Shield"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Results(r.out), std::vector<std::string>{"0"}) << r.out;
  const auto events = Events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["body"].asString(), "data=null%0A&id=0&tid=553648166&ts=0");
  EXPECT_TRUE(events[0]["payload"].isNull());
}

TEST_F(UninstallEventEndToEnd, AnswersBecomeTheResult) {
  MakeTree({endpoint_.HttpUrl("/v1/events?status=500&result=3238330375"), kBusiness, ""}, "AG-1");
  const auto r = Run({"caPublishUninstallFailedEvent", "Corvane/Shield", "5"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Results(r.out), std::vector<std::string>{Signed(cvca::CVN_E_HTTP_UNREACHABLE)}) << r.out;
  EXPECT_EQ(Events(1).size(), 1u);
  EXPECT_TRUE(LogHas("WriteEvent: returned 500"));
}

TEST_F(UninstallEventEndToEnd, DirectoryConfigurationOrPolicyThatCannotBeUsedSendsNothing) {
  MakeTree({endpoint_.HttpUrl("/v1/events"), kBusiness, ""}, "AG-1");
  // An install directory whose parent has no local.xml, and one whose
  // policy names no endpoint.
  std::filesystem::create_directories(dir_.path() / "Bare/Shield");
  std::filesystem::copy_file(dir_.path() / "Corvane/Shield/global.xml", dir_.path() / "Bare/Shield/global.xml");
  std::filesystem::copy_file(dir_.path() / "Corvane/policy.xml", dir_.path() / "Bare/policy.xml");
  SignDocument("Quiet/Shield/global.xml", {});
  SignDocument("Quiet/policy.xml", {"", kBusiness, ""});
  std::filesystem::copy_file(dir_.path() / "Corvane/local.xml", dir_.path() / "Quiet/local.xml");
  WriteFileBytes(dir_.path() / "uninstall.script",
                 "caPublishUninstallStartEvent --null\n"
                 "caPublishUninstallFailedEvent Missing/Shield 1\n"
                 "caPublishUninstallStartEvent Bare/Shield\n"
                 "caPublishUninstallFailedEvent ../../Quiet/Shield 1\n");
  const auto r = Run({"--script", "uninstall.script"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Results(r.out), (std::vector<std::string>{"0", "0", "0", "0"})) << r.out;
  EXPECT_TRUE(endpoint_.Events().empty());
  EXPECT_TRUE(LogHasPrefix("ERROR: caPublishUninstallStartEvent: Failed to set working dir"));
  EXPECT_TRUE(LogHasPrefix("ERROR: caPublishUninstallFailedEvent: Failed to set working dir"));
  EXPECT_TRUE(LogHasPrefix("ERROR: caPublishUninstallStartEvent: failed to load the config"));
  EXPECT_FALSE(LogHasPrefix("ERROR: caPublishUninstallFailedEvent: failed to load the config"));
  for (const auto& m : LogMessages()) EXPECT_EQ(m.find("WriteEvent"), std::string::npos) << m;
}

}  // namespace
