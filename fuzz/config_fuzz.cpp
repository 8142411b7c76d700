// A local.xml of any bytes through the store: load, every kind of read, the
// derived settings, and writes kept in memory. Never a crash, a leak or a
// hang.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/utf.h"
#include "config/config.h"
#include "config/global_lock.h"
#include "fuzz_scratch.h"

// Writes each input to a scratch file, loads it through Config by that file's name, and only when
// the load returns 1 runs every reader over fixed keys, the derived settings and three writes.
// Each returned value goes back to its matching free call.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    // Set once, before any Config exists; the process id keeps parallel fuzzing processes off one
    // shared lock.
    cvca::config::ConfigGlobalLock::SetNameForTesting(u"Global\\cvca-fuzz-" +
                                                      cvca::Utf8ToUtf16(std::to_string(::getpid())));
    return cvca::fuzz::ScratchFile("local", ".xml");
  }();
  // If the file cannot be opened, the previous input's file is loaded again.
  if (FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, file);
    std::fclose(file);
  }
  const std::u16string name = cvca::Utf8ToUtf16(path);
  Config config;
  if (config.Load(nullptr, nullptr, name.c_str()) == 1) {
    static const char* const kPaths[] = {"config/agent/uuid", "config/a", "config", "config/agent/version", "x"};
    for (const char* key : kPaths) {
      config.Free(config.Get(key));
      config.FreeW(config.GetW(key));
      config.FreeMany(config.GetMany(key));
      config.FreeManyW(config.GetManyW(key));
      (void)config.GetDword(key);
      (void)config.HasValue(key);
    }
    unsigned char record[Config::kScanSettingsSize];
    (void)config.GetScanSettings(record);
    (void)config.IsEventUploadEnabled();
    // GetVersion's result is released with std::free, not through a Config method.
    std::free(config.GetVersion());
    (void)config.Set("config/agent/uuid", "U", 0);
    (void)config.AddDword("config/a/b", 7, 0);
    (void)config.Delete("config/a", 0);
  }
  return 0;
}
