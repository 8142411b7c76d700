// The older local.xml format: OldXML reading a file and writing its text for
// 1k, 10k and 100k entries (time per entry should stay flat: n log n), and
// one whole caSetConfigW upgrade on a copy of the demo upgrade pair.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "actions/config_actions.h"
#include "base/utf.h"
#include "config/global_lock.h"
#include "frame/install_log.h"
#include "legacy/old_xml.h"
#include "legacy_documents.h"
#include "platform/console.h"

namespace {

namespace fs = std::filesystem;

fs::path ScratchDirectory() {
  char pattern[] = "/tmp/cvca-bench-legacy-XXXXXX";
  return fs::path(::mkdtemp(pattern));
}

void BM_OldXmlLoadAndWrite(benchmark::State& state) {
  const auto entries = static_cast<std::size_t>(state.range(0));
  const fs::path dir = ScratchDirectory();
  const fs::path file = dir / "local.xml";
  std::ofstream(file, std::ios::binary) << cvca::bench::LegacyDocument(entries);
  std::size_t written = 0;
  for (auto _ : state) {
    OldXML xml(file.string());
    if (xml.Load() != 1) state.SkipWithError("load failed");
    written += xml.Text().size();
  }
  benchmark::DoNotOptimize(written);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entries));
  fs::remove_all(dir);
}
BENCHMARK(BM_OldXmlLoadAndWrite)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

class Silent final : public cvca::platform::Console {
 public:
  void WriteStdout(std::string_view) override {}
};

// caSetConfigW's work on a fresh copy of demo/upgrade each time: the legacy
// check, two configurations loaded and verified, seven keys compared, the
// affiliate stored and every write saved, with the install log written.
void BM_SetConfigUpgrade(benchmark::State& state) {
  Silent silent;
  cvca::platform::ScopedOverride<cvca::platform::Console> quiet(silent);
  cvca::config::ConfigGlobalLock::SetNameForTesting(u"Global\\cvca-bench-" +
                                                    cvca::Utf8ToUtf16(std::to_string(::getpid())));
  const fs::path previous = fs::current_path();
  const fs::path dir = ScratchDirectory();
  fs::current_path(dir);
  InstallLog::ResetForTesting();
  InstallLog::Open();
  const std::u16string install = cvca::Utf8ToUtf16((dir / "Corvane" / "Shield 3.0").string());
  const std::u16string old = cvca::Utf8ToUtf16((dir / "Corvane" / "Shield 2.9").string());
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(dir / "Corvane");
    fs::copy(fs::path(CVCA_DEMO_DIR) / "upgrade", dir, fs::copy_options::recursive);
    std::u16string affiliate = u"6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b";
    state.ResumeTiming();
    cvca::actions::SetConfig(install.c_str(), old.c_str(), u"0", affiliate.data());
  }
  InstallLog::ResetForTesting();
  fs::current_path(previous);
  fs::remove_all(dir);
}
BENCHMARK(BM_SetConfigUpgrade)->Unit(benchmark::kMillisecond);

}  // namespace
