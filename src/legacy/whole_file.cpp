#include "legacy/whole_file.h"

#include <new>

#include "platform/errors.h"

namespace cvca::legacy {

ReadStep ReadWholeFile(platform::FileSystem& files, const std::string& path, std::size_t refusedSize,
                       std::string& text, std::size_t& size) {
  auto& errors = platform::GetErrors();
  platform::FileInfo info;
  if (!files.Stat(path, info)) return ReadStep::kStat;
  if (info.isDirectory) {
    errors.SetLastError(platform::win_error::kAccessDenied);
    return ReadStep::kOpen;
  }
  try {
    if (info.size >= refusedSize) throw std::bad_alloc();
    text.resize(static_cast<std::size_t>(info.size) + 1);
  } catch (const std::bad_alloc&) {
    errors.SetLastError(platform::win_error::kNotEnoughMemory);
    return ReadStep::kMemory;
  }
  size = static_cast<std::size_t>(info.size);
  auto file = files.Open(path, platform::OpenMode::kRead);
  if (!file) return ReadStep::kOpen;
  std::size_t total = 0;
  while (total < size) {
    std::size_t got = 0;
    if (!file->Read(text.data() + total, size - total, got) || got == 0) break;
    total += got;
  }
  if (total != size) return ReadStep::kRead;
  text[size] = '\0';
  return ReadStep::kDone;
}

}  // namespace cvca::legacy
