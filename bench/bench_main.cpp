// main of the Google Benchmark targets that load documents signed with the
// DEMO key (the generated XML documents, the demo trees): the library trusts
// that key for the whole run, whatever key the build compiled in, so a
// publisher's build measures the same work as the default one.
#include <benchmark/benchmark.h>

#include "fakes/trust_demo_key.h"

int main(int argc, char** argv) {
  const cvca::fakes::TrustDemoKey trustDemoKey;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
