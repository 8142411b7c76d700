// The scratch file a target writes each input to before a reader opens it by
// name: in memory (/dev/shm) where the machine has it, since a file system on
// disk flushes a truncated file on close and makes every input cost a write.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace cvca::fuzz {

inline std::string ScratchFile(const std::string& stem, const std::string& extension) {
  std::error_code error;
  const bool memory = std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0;
  return std::string(memory ? "/dev/shm" : "/tmp") + "/cvca-fuzz-" + stem + "-" + std::to_string(::getpid()) +
         extension;
}

}  // namespace cvca::fuzz
