// Posting one event to the local endpoint over loopback. The CPU column is the
// client's own cost per event; the wall time includes the endpoint's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>

#include "base/utf.h"
#include "net/http.h"
#include "e2e/endpoint.h"

namespace {

// Serves both the HTTP and HTTPS cases. It starts an endpoint in a per-process temp directory and
// times a full post per iteration, with a fresh client built, filled and executed each time.
void PostOneEvent(benchmark::State& state, bool secure) {
  // The HTTPS case is skipped unless the build includes the test CA.
  if (secure && !cvca::fakes::HaveTestCa()) {
    state.SkipWithError("HTTPS needs a build with -DCVCA_HTTPS_TEST_CA=ON (the client verifies certificates)");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / ("cvca-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    cvca::fakes::Endpoint endpoint(dir);
    if (!endpoint.ready()) {
      state.SkipWithError("the event endpoint did not start");
      return;
    }
    // The URL is built once, outside the timed loop.
    const std::u16string url = cvca::Utf8ToUtf16(secure ? endpoint.HttpsUrl("/ev") : endpoint.HttpUrl("/ev"));
    for (auto _ : state) {
      cvn::CHttp client;
      client.Init(u"POST", url);
      client.AddField(u"business_guid", u"6F1C2B9A-0000-4000-8000-00000000BEEF");
      client.AddField(u"id", std::uint64_t{0});
      client.AddField(u"tid", std::uint32_t{553648158});
      client.AddField(u"ts", std::uint64_t{0});
      client.AddField(u"data",
                      u"{\"hn\":\"build-7\",\"itk\":\"TOKEN-1234\",\"itp\":7,\"ni\":[{\"ipv4\":\"10.0.0.9\","
                      u"\"ipv6\":\"\",\"mac\":\"00:1a:2b:3c:4d:5e\"}]}\n");
      std::int32_t status = 0;
      std::u16string body;
      const auto hr = client.ExecuteWString(status, body);
      // Only a zero result together with status 200 counts as success. Anything else marks the
      // case failed and leaves the loop.
      if (hr != 0 || status != 200) {
        state.SkipWithError("post failed");
        break;
      }
    }
  }
  std::filesystem::remove_all(dir);
}

void BM_PostEventHttp(benchmark::State& state) { PostOneEvent(state, false); }
void BM_PostEventHttps(benchmark::State& state) { PostOneEvent(state, true); }

// HTTPS runs 200 iterations against HTTP's 1000.
BENCHMARK(BM_PostEventHttp)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PostEventHttps)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

// Google Benchmark's default main runs this target.
BENCHMARK_MAIN();
