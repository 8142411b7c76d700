// The configuration store: LoadDefault on the demo tree and on a tree with a
// 1 MiB local.xml, one key read, and SetDword with save (1000 of them).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "base/utf.h"
#include "config/config.h"
#include "config/global_lock.h"
#include "config_tree.h"

namespace {

// Gives the store's global lock a name that includes this process's id, so benchmark processes
// running at the same time each get a different lock name.
void UsePrivateLock() {
  cvca::config::ConfigGlobalLock::SetNameForTesting(u"Global\\cvca-bench-" +
                                                    cvca::Utf8ToUtf16(std::to_string(::getpid())));
}

// The scratch tree, with a local.xml of state.range(0) bytes, is built once outside the timed
// loop. Each iteration loads into a fresh Config, so nothing carries over from one load to the
// next.
void LoadDefault(benchmark::State& state) {
  UsePrivateLock();
  cvca::bench::ConfigTree tree(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Config config;
    if (config.LoadDefault() != 1) state.SkipWithError("LoadDefault failed");
    benchmark::DoNotOptimize(config);
  }
  // Uses the file's actual size, which can pass the argument by up to one item line, because
  // ConfigTree appends whole items until the argument is reached.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tree.LocalSize()));
  state.counters["local_bytes"] = static_cast<double>(tree.LocalSize());
}
BENCHMARK(LoadDefault)->Arg(200)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// Loads once before the loop, so only the lookup is timed. The key lies outside local.xml's bulk
// subtree, so the 1 MiB case shows whether unrelated bulk slows a lookup.
void GetDwordOneKey(benchmark::State& state) {
  UsePrivateLock();
  cvca::bench::ConfigTree tree(static_cast<std::size_t>(state.range(0)));
  Config config;
  if (config.LoadDefault() != 1) state.SkipWithError("LoadDefault failed");
  for (auto _ : state) benchmark::DoNotOptimize(config.GetDword("config/agent/scansettings/kesto/enable"));
}
BENCHMARK(GetDwordOneKey)->Arg(200)->Arg(1 << 20);

void SetDwordWithSave(benchmark::State& state) {
  UsePrivateLock();
  cvca::bench::ConfigTree tree(static_cast<std::size_t>(state.range(0)));
  Config config;
  if (config.LoadDefault() != 1) state.SkipWithError("LoadDefault failed");
  std::uint32_t value = 0;
  // Each write stores a new value (1, 2, 3, ...), so no write repeats the stored one.
  for (auto _ : state) {
    if (config.SetDword("config/agent/counter", ++value, 1) != 1) state.SkipWithError("SetDword failed");
  }
}
// The iteration count is fixed: 1000 on the 200-byte tree, 100 on the 1 MiB one.
BENCHMARK(SetDwordWithSave)->Arg(200)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(SetDwordWithSave)->Arg(1 << 20)->Iterations(100)->Unit(benchmark::kMicrosecond);

}  // namespace
