// What the event cases end to end share: the endpoint's JSON lines, a
// settings document for WriteEvent, a form posted with the client, and the
// runner this run calls.
#pragma once
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/event_writer.h"
#include "base/utf.h"
#include "e2e/endpoint.h"
#include "fakes/log_fixture.h"
#include "fakes/run_process.h"
#include "frame/status.h"
#include "net/http.h"

namespace cvca::fakes {

inline Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  return value;
}

struct PostOutcome {
  cvca::Status hr;
  std::int32_t status;
  std::string body;
  std::u16string errorText;
  double seconds;
  std::uint32_t lastStatus;
};

// Posts the fields of an install-start event to url with the client; a
// time-out above 0 replaces the client's four own.
inline PostOutcome PostInstallStart(const std::string& url, std::int32_t timeoutMs = 0,
                                    std::uint32_t securityFlags = 0) {
  cvn::CHttp client;
  client.m_securityFlags = securityFlags;
  if (timeoutMs > 0) {
    client.m_resolveTimeout = client.m_connectTimeout = client.m_sendTimeout = client.m_receiveTimeout = timeoutMs;
  }
  PostOutcome out{};
  const auto started = std::chrono::steady_clock::now();
  out.hr = client.Init(u"POST", cvca::Utf8ToUtf16(url));
  if (cvca::Succeeded(out.hr)) {
    client.AddField(u"data", u"{\"itp\":7}\n");
    client.AddField(u"tid", std::uint32_t{553648158});
    client.AddField(u"ts", std::uint64_t{0});
    client.AddField(u"id", std::uint64_t{0});
    client.AddField(u"business_guid", u"B-1");
    out.hr = client.ExecuteString(out.status, out.body);
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  out.errorText = client.m_errorText;
  out.lastStatus = client.m_lastStatus;
  return out;
}

// The runner this run calls (CVCA_RUNNER, split into words); empty when unset.
inline std::vector<std::string> RunnerCommand() {
  const char* runner = std::getenv("CVCA_RUNNER");
  if (runner == nullptr || *runner == 0) return {};
  return SplitCommand(runner);
}

// The runner is the Windows one under Wine's 32-bit or 64-bit loader.
inline bool UnderWine(const std::vector<std::string>& runner) {
  for (const auto& word : runner) {
    const auto name = std::filesystem::path(word).filename();
    if (name == "wine" || name == "wine64") return true;
  }
  return false;
}

// The cases that call this build's library in this process show nothing new
// in the runs of the Windows runners (ctest prefixes wine32., wine64.).
constexpr char kInProcessUnderWine[] = "this case calls this build's library in this process; the linux. run has it";

// A case of this process's library against an endpoint of its own, started
// once the case runs, with the install log closed in a scratch directory.
class InProcessEndToEnd : public ::testing::Test, protected ScratchLog {
 protected:
  InProcessEndToEnd() : ScratchLog(Log::kClosed) {}
  void SetUp() override {
    if (UnderWine(RunnerCommand())) GTEST_SKIP() << kInProcessUnderWine;
    endpoint_.emplace(dir_.path());
    ASSERT_TRUE(endpoint_->ready()) << "the event endpoint did not start";
  }

  Endpoint& endpoint() { return *endpoint_; }

 private:
  std::optional<Endpoint> endpoint_;
};

}  // namespace cvca::fakes
