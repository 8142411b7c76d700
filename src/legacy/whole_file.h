// Reading a whole configuration file into memory, as the older tools read
// it: the size the file system gives, then exactly that many bytes.
#pragma once
#include <cstddef>
#include <string>

#include "platform/files.h"

namespace cvca::legacy {

// How far ReadWholeFile got: kDone, or the step that failed.
enum class ReadStep {
  kDone,
  kStat,    // the file is not there; the last error is the system's
  kMemory,  // no room for its bytes (the last error is "not enough memory")
  kOpen,    // it cannot be opened; a directory gives "access denied"
  kRead,    // fewer bytes than its size could be read
};

// Reads the file at `path`. On kDone `text` holds its `size` bytes followed
// by one zero byte, so that the text ends there whatever it holds. A file of
// `refusedSize` bytes or more is refused as if memory had run out.
ReadStep ReadWholeFile(platform::FileSystem& files, const std::string& path, std::size_t refusedSize,
                       std::string& text, std::size_t& size);

}  // namespace cvca::legacy
