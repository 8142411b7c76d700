// Store operations for instruction counts under callgrind:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='Measure*'
//            build/bin/config_probe load|get|set LOCAL_BYTES [COUNT]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/utf.h"
#include "config/config.h"
#include "config/global_lock.h"
#include "config_tree.h"
#include "fakes/trust_demo_key.h"

extern "C" {
// Each measured step is an extern "C" noinline function, so callgrind's
// --toggle-collect='Measure*' matches its unmangled name and collects only inside it.
__attribute__((noinline)) int MeasureLoad(Config& config) { return config.LoadDefault(); }
// Sums the returned values so the calls' results are used; the printed sum is count times the
// key's value.
__attribute__((noinline)) int MeasureGet(Config& config, int count) {
  int sum = 0;
  for (int i = 0; i < count; ++i) sum += config.GetDword("config/agent/scansettings/kesto/enable");
  return sum;
}
// Counts calls that returned 1, so count successful writes print count.
__attribute__((noinline)) int MeasureSet(Config& config, int count) {
  int ok = 0;
  for (int i = 0; i < count; ++i) ok += config.SetDword("config/agent/counter", static_cast<std::uint32_t>(i), 1);
  return ok;
}
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: config_probe load|get|set LOCAL_BYTES [COUNT]\n");
    return 2;
  }
  // The demo tree's signed documents carry the DEMO key's signature: trusted
  // whatever key the build compiled in.
  const cvca::fakes::TrustDemoKey trustDemoKey;
  cvca::config::ConfigGlobalLock::SetNameForTesting(u"Global\\cvca-probe-" +
                                                    cvca::Utf8ToUtf16(std::to_string(::getpid())));
  // strtoul yields 0 for non-numeric text; ConfigTree then writes only local.xml's fixed head and
  // tail.
  cvca::bench::ConfigTree tree(std::strtoul(argv[2], nullptr, 10));
  // COUNT defaults to 1 and is not used by load.
  const int count = argc > 3 ? std::atoi(argv[3]) : 1;
  Config config;
  int result = 0;
  if (std::strcmp(argv[1], "load") == 0) {
    result = MeasureLoad(config);
  } else {
    // For get and set, the load runs before the measured function, so callgrind counts only
    // lookups or writes. A failed load exits with 1.
    if (config.LoadDefault() != 1) return 1;
    result = std::strcmp(argv[1], "get") == 0 ? MeasureGet(config, count) : MeasureSet(config, count);
  }
  std::printf("%s local %ju bytes x%d: %d\n", argv[1], tree.LocalSize(), count, result);
  return 0;
}
