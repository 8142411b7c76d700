// The write-beside-and-replace helper over the FileSystem interface: no
// system call of its own, the same on every platform.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

#include "platform/errors.h"
#include "platform/files.h"

namespace cvca::platform {
namespace {

// Scratch names: the target's name, a dot, eight letters or digits and
// ".tmp". The letters are not guessable in advance, so nobody can keep a
// name occupied; a name that is taken anyway is simply passed over.
std::string ScratchName(const std::string& target, std::mt19937_64& random) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = target;
  name.push_back('.');
  std::uint64_t bits = random();
  for (int i = 0; i < 8; ++i, bits /= 36) name.push_back(kLetters[bits % 36]);
  name.append(".tmp");
  return name;
}

// Seeded from the system's random source where the runtime has one, and
// from the clock and a counter in any case, so that two writes never walk
// the same names.
std::mt19937_64 Seeded() {
  static std::atomic<std::uint32_t> calls{0};
  const auto now = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  std::uint32_t device[2] = {0, 0};
  try {
    std::random_device source;
    device[0] = source();
    device[1] = source();
  } catch (...) {
  }
  std::seed_seq seed{device[0], device[1], static_cast<std::uint32_t>(now), static_cast<std::uint32_t>(now >> 32),
                     calls.fetch_add(1)};
  return std::mt19937_64(seed);
}

// Removes the scratch file and keeps the error that made the write fail.
WriteStep Abandon(FileSystem& files, const std::string& scratch, WriteStep step) {
  auto& errors = GetErrors();
  const std::uint32_t error = errors.GetLastError();
  (void)files.Remove(scratch);
  errors.SetLastError(error);
  return step;
}

}  // namespace

WriteStep WriteReplacing(FileSystem& files, const std::string& target, std::string_view bytes) {
  constexpr int kAttempts = 64;
  std::mt19937_64 random = Seeded();
  std::string scratch;
  std::unique_ptr<File> file;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    scratch = ScratchName(target, random);
    file = files.Open(scratch, OpenMode::kCreateNew);
    if (file) break;
    const std::uint32_t error = GetErrors().GetLastError();
    if (error != win_error::kFileExists && error != win_error::kAlreadyExists) return WriteStep::kCreate;
  }
  if (!file) return WriteStep::kCreate;
  if (!bytes.empty() && !file->Write(bytes.data(), bytes.size())) {
    file.reset();
    return Abandon(files, scratch, WriteStep::kWrite);
  }
  if (!file->Flush() || !file->Sync()) {
    file.reset();
    return Abandon(files, scratch, WriteStep::kSync);
  }
  file.reset();
  if (!files.Replace(scratch, target)) return Abandon(files, scratch, WriteStep::kReplace);
  return WriteStep::kDone;
}

WriteStep CopyReplacing(FileSystem& files, const std::string& from, const std::string& to) {
  std::string bytes;
  {
    auto source = files.Open(from, OpenMode::kReadNoFollow);
    if (!source) return WriteStep::kRead;
    char block[65536];
    for (;;) {
      std::size_t got = 0;
      if (!source->Read(block, sizeof block, got)) return WriteStep::kRead;
      if (got == 0) break;
      bytes.append(block, got);
    }
  }
  return WriteReplacing(files, to, bytes);
}

}  // namespace cvca::platform
