// A process of the agent, for the tests of the machine-wide lock: writes
// keys of local.xml through the store, or takes the lock and keeps it until
// it is killed.
//
//   cvca_config_writer <install dir> <lock folder> <lock name> write <name> <count>
//   cvca_config_writer <install dir> <lock folder> <lock name> hold
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/utf.h"
#include "config/config.h"
#include "config/global_lock.h"
#include "fakes/trust_demo_key.h"
#include "platform/posix/machine_lock_posix.h"

int main(int argc, char** argv) {
  // The documents of the tests are signed with the DEMO key.
  const cvca::fakes::TrustDemoKey trustDemoKey;
  if (argc < 5 || ::chdir(argv[1]) != 0) return 100;
  const auto lock = cvca::platform::posix::MakeGlobalLock(argv[2]);
  cvca::platform::ScopedOverride<cvca::platform::GlobalLock> useLock(*lock);
  cvca::config::ConfigGlobalLock::SetNameForTesting(cvca::Utf8ToUtf16(argv[3]));
  argv += 1;
  argc -= 1;
  const std::string mode = argv[3];
  Config config;
  if (mode == "hold") {
    if (cvca::config::ConfigGlobalLock::TryAcquireGlobalLock() != 1) return 101;
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (mode != "write" || argc < 6) return 102;
  if (config.LoadDefault() != 1) return 103;
  const std::string name = argv[4];
  const int count = std::stoi(argv[5]);
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    const std::string path = "config/writers/" + name + "/k" + std::to_string(i);
    if (config.AddDword(path.c_str(), static_cast<std::uint32_t>(i), 1) != 1) ++failures;
  }
  return failures;
}
