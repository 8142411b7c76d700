// cvca-event-post end to end: the tool beside the runner (the Windows one
// under Wine in the wine32. and wine64. runs) posts to the local event
// endpoint on a free loopback port, which records what arrived.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/endpoint.h"
#include "e2e/event_e2e.h"
#include "fakes/log_fixture.h"
#include "fakes/run_process.h"
#include "fakes/temp_dir.h"
#include "frame/install_log.h"
#include "frame/status.h"

namespace {

using cvca::fakes::Endpoint;
using cvca::fakes::ParseJson;
using cvca::fakes::ProcessResult;

// The tool's own status line for a status.
std::string StatusLine(cvca::Status status) {
  char line[32];
  std::snprintf(line, sizeof line, "status: 0x%08x\n", static_cast<unsigned>(status));
  return line;
}

// The tool runs in the scratch directory, where its install log goes.
class EventPostEndToEnd : public testing::Test, protected cvca::fakes::ScratchLog {
 protected:
  EventPostEndToEnd() : ScratchLog(Log::kClosed) {}
  void SetUp() override {
    tool_ = cvca::fakes::RunnerCommand();
    if (tool_.empty()) GTEST_SKIP() << "CVCA_RUNNER is not set";
    // The runner's last word is its program; the tool is built beside it.
    std::filesystem::path program = tool_.back();
    program.replace_filename("cvca-event-post" + program.extension().string());
    tool_.back() = program.string();
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    ASSERT_TRUE(endpoint_.ready()) << "the local event endpoint did not start (python3?)";
  }

  ProcessResult Post(const std::vector<std::string>& args) {
    std::vector<std::string> argv = tool_;
    argv.insert(argv.end(), args.begin(), args.end());
    return cvca::fakes::RunProcess(argv, dir_.path());
  }

  // CR LF from the Windows console read as LF.
  static std::string Lines(std::string text) {
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    return text;
  }

  bool LogExists() const { return std::filesystem::exists(dir_.path() / InstallLog::kFileName); }

  std::vector<std::string> tool_;
  cvca::fakes::TempDir work_;  // the endpoint's files
  Endpoint endpoint_{work_.path()};
};

TEST_F(EventPostEndToEnd, HelpDescribesTheOptions) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    const auto r = Post({help});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string out = Lines(r.out);
    EXPECT_EQ(out.rfind("usage: cvca-event-post --endpoint URL", 0), 0u) << out;
    for (const char* option : {"--endpoint", "--business", "--kind", "--itp", "--token", "--ecd", "--agent"}) {
      EXPECT_NE(out.find(std::string("\n  ") + option + " "), std::string::npos) << option << "\n" << out;
    }
    EXPECT_FALSE(LogExists());
  }
  EXPECT_TRUE(endpoint_.Events().empty());
}

// Every kind reaches the endpoint as the event actions post it.
TEST_F(EventPostEndToEnd, EachKindArrives) {
  struct Row {
    std::vector<std::string> args;
    const char* kind;
    const char* body;
  };
  const std::string url = endpoint_.HttpUrl("/api/events");
  const std::vector<Row> rows = {
      {{"--business", "6F1C2B9A-0000-4000-8000-00000000BEEF", "--kind", "install-start", "--itp", "7", "--token",
        "TOKEN-1"},
       "install-start",
       nullptr},
      {{"--kind", "install-failed", "--itp", "3", "--ecd", "0x80000005"}, "install-failed", nullptr},
      {{"--kind", "uninstall", "--agent", "AG-1", "--ecd", "7"},
       "uninstall",
       "data=%7B%22ag%22%3A%22AG%2D1%22%2C%22ecd%22%3A7%7D%0A&id=0&tid=553648166&ts=0"},
      {{"--kind", "uninstall"}, "uninstall", "data=null%0A&id=0&tid=553648166&ts=0"},
  };
  std::size_t sent = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    std::vector<std::string> args = {"--endpoint", url};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto r = Post(args);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Standard output has the log's lines too.
    const std::string out = Lines(r.out);
    EXPECT_TRUE(out.ends_with(StatusLine(cvca::kStatusOk))) << out;
    const auto events = endpoint_.WaitForEvents(++sent);
    ASSERT_EQ(events.size(), sent);
    const auto e = ParseJson(events.back());
    EXPECT_TRUE(e["errors"].empty()) << e.toStyledString();
    EXPECT_EQ(e["path"].asString(), "/api/events");
    EXPECT_EQ(e["kind"].asString(), row.kind);
    if (row.body != nullptr) {
      EXPECT_EQ(e["body"].asString(), row.body);
    }
    // The payload the tool printed is the one that arrived.
    const std::string data = e["fields"][e["fields"].size() - 4][1].asString();
    EXPECT_NE(("\n" + out).find("\npayload: " + data), std::string::npos) << data << "\n" << out;
  }
  const auto events = endpoint_.Events();
  ASSERT_EQ(events.size(), rows.size());
  const auto start = ParseJson(events[0]);
  EXPECT_EQ(start["fields"][0][1].asString(), "6F1C2B9A-0000-4000-8000-00000000BEEF");
  EXPECT_EQ(start["payload"]["itp"].asUInt(), 7u);
  EXPECT_EQ(start["payload"]["itk"].asString(), "TOKEN-1");
  const auto failed = ParseJson(events[1]);
  EXPECT_EQ(failed["payload"]["ecd"].asUInt(), 2147483653u);
  EXPECT_EQ(failed["payload"]["itp"].asUInt(), 3u);
  const auto messages = cvca::fakes::LogMessages(LogBytes());
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "WriteEvent: returned 200"), 4) << LogBytes();
}

// An event that is not delivered fails the tool, with the status it got.
TEST_F(EventPostEndToEnd, UndeliveredEventsFail) {
  const cvca::fakes::RefusingPort refusing;
  ASSERT_GT(refusing.port(), 0);
  struct Row {
    const char* name;
    std::string url;
    cvca::Status status;
    bool arrives;
  };
  const std::vector<Row> rows = {
      {"refused", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/api/events", cvca::CVN_E_HTTP_UNREACHABLE,
       false},
      {"error document", endpoint_.HttpUrl("/api/events?status=503&result=3238330375"), cvca::CVN_E_HTTP_UNREACHABLE,
       true},
      {"not found", endpoint_.HttpUrl("/api/events?status=404"), cvca::CVN_E_HTTP_BAD_RESPONSE, true},
      {"not a web path", "ftp://127.0.0.1/api/events", cvca::CVN_E_INVALID_WEB_PATH, false},
  };
  std::size_t arrived = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = Post({"--endpoint", row.url, "--kind", "uninstall"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(Lines(r.out).ends_with(StatusLine(row.status))) << r.out;
    arrived += row.arrives;
    EXPECT_EQ(endpoint_.WaitForEvents(arrived).size(), arrived);
  }
}

// A usage error posts nothing, opens no log and says how to call the tool.
TEST_F(EventPostEndToEnd, BadArgumentsAreUsageErrors) {
  const std::string url = endpoint_.HttpUrl("/api/events");
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"--business", "B-1"},  // no endpoint: nothing would be sent
      {"--endpoint"},
      {"--endpoint", url, "--kind", "install"},
      {"--endpoint", url, "--itp", "seven"},
      {"--endpoint", url, "--itp", "7x"},
      {"--endpoint", url, "--itp", "-1"},
      {"--endpoint", url, "--ecd", "0x100000000"},
      {"--endpoint", url, "--color", "blue"},
      {"--endpoint", url, "extra"},
  };
  for (const auto& args : rows) {
    std::string line;
    for (const auto& arg : args) line += arg + " ";
    SCOPED_TRACE(line);
    const auto r = Post(args);
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_EQ(Lines(r.err).rfind("usage: cvca-event-post", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(LogExists());
  }
  EXPECT_TRUE(endpoint_.Events().empty());
}

}  // namespace
