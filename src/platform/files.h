#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/seam.h"

namespace cvca::platform {

// Paths are UTF-8 everywhere in the core. Every failing call leaves a Windows
// error number as the thread's last error (Errors::GetLastError).

enum class OpenMode {
  kRead,           // existing file, read only ("rb")
  kWriteTruncate,  // create or truncate, write only ("wb")
  kAppend,         // create if absent, read and append, shared with other openers ("a+")
  kReadWrite,      // create if absent, read and write at any offset, no truncation
};

struct FileInfo {
  bool isDirectory = false;
  std::uint64_t size = 0;
  // Last write time in 100-ns units since an arbitrary epoch; only compared.
  std::int64_t modifiedStamp = 0;
};

class File {
 public:
  virtual ~File() = default;
  // Reads up to size bytes at the current position; got is 0 at the end.
  virtual bool Read(void* buffer, std::size_t size, std::size_t& got) = 0;
  // Reads up to size bytes at an absolute offset (does not move the position).
  virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got) = 0;
  // Writes all bytes or fails.
  virtual bool Write(const void* data, std::size_t size) = 0;
  // Hands buffered data to the operating system.
  virtual bool Flush() = 0;
  // Makes written data durable on the disk.
  virtual bool Sync() = 0;
  virtual bool Size(std::uint64_t& size) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual std::unique_ptr<File> Open(const std::string& path, OpenMode mode) = 0;
  // False (last error 2 or 3) when nothing is there.
  virtual bool Stat(const std::string& path, FileInfo& info) = 0;
  virtual bool Copy(const std::string& from, const std::string& to, bool failIfExists) = 0;
  // Renames; fails when the target exists (MoveFile semantics).
  virtual bool Move(const std::string& from, const std::string& to) = 0;
  // Renames over an existing target in one step and makes the rename durable.
  // The target's access permissions carry over to the file that replaces it.
  virtual bool Replace(const std::string& from, const std::string& to) = 0;
  virtual bool Remove(const std::string& path) = 0;
  virtual bool MakeDirectory(const std::string& path) = 0;
  virtual bool RemoveEmptyDirectory(const std::string& path) = 0;
  virtual std::optional<std::string> CurrentDirectory() = 0;
  virtual bool ChangeDirectory(const std::string& path) = 0;
  virtual std::optional<std::string> FullPath(const std::string& path) = 0;
  // Full path of the running program's main executable file.
  virtual std::optional<std::string> ProgramPath() = 0;
};

inline FileSystem& GetFileSystem() { return Get<FileSystem>(); }

}  // namespace cvca::platform
