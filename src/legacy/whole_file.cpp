/*
 * Maps the platform's configuration-file read onto the older tools' steps. A missing file becomes
 * kStat, and a refusal gets its words for the log. A failed read is split into out of memory or a
 * short read, depending on the last error.
 */
#include "legacy/whole_file.h"

#include "frame/file_limits.h"
#include "platform/errors.h"

namespace cvca::legacy {

ReadStep ReadWholeFile(platform::FileSystem& files, const std::string& path, std::string& text, std::size_t& size,
                       std::string& refusal) {
  using Step = platform::ConfigRead::Step;
  const platform::ConfigRead read = platform::ReadConfigFile(files, path, kConfigFileLimit, text);
  size = static_cast<std::size_t>(read.facts.size);
  switch (read.step) {
    case Step::kDone:
      break;
    case Step::kMissing:
      return ReadStep::kStat;
    case Step::kRefused:
      refusal = platform::RefusalText(read.refusal, read.facts, kConfigFileLimit);
      return ReadStep::kRefused;
    case Step::kOpen:
      return ReadStep::kOpen;
    case Step::kRead:
      return platform::GetErrors().GetLastError() == platform::win_error::kNotEnoughMemory ? ReadStep::kMemory
                                                                                            : ReadStep::kRead;
  }
  // A read that reported success but delivered a count other than the file's size counts as a
  // short read.
  if (text.size() != size) return ReadStep::kRead;
  try {
    text.push_back('\0');
  } catch (...) {
    platform::GetErrors().SetLastError(platform::win_error::kNotEnoughMemory);
    return ReadStep::kMemory;
  }
  return ReadStep::kDone;
}

}  // namespace cvca::legacy
