// Reading a whole configuration file into memory, as the older tools read
// it: the size the open file has, then exactly that many bytes.
#pragma once
#include <cstddef>
#include <string>

#include "platform/files.h"

namespace cvca::legacy {

// How far ReadWholeFile got: kDone, or the step that failed.
enum class ReadStep {
  kDone,
  kStat,     // the file is not there; the last error is the system's
  kRefused,  // it is not a configuration file (`refusal` says why)
  kMemory,   // no room for its bytes (the last error is "not enough memory")
  kOpen,     // it cannot be opened
  kRead,     // fewer bytes than its size could be read
};

// Reads the file at `path` as platform::ReadConfigFile does (never through
// a link or a pipe, one name, at most kConfigFileLimit bytes). On kDone
// `text` holds its `size` bytes followed by one zero byte, so that the text
// ends there whatever it holds. On kRefused `refusal` holds the reason's
// words for the log line.
ReadStep ReadWholeFile(platform::FileSystem& files, const std::string& path, std::string& text, std::size_t& size,
                       std::string& refusal);

}  // namespace cvca::legacy
