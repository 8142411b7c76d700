#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/seam.h"

namespace cvca::platform {

// Paths are UTF-8 everywhere in the core. Every failing call leaves a Windows
// error number as the thread's last error (Errors::GetLastError).

enum class OpenMode {
  kRead,           // existing file, read only ("rb")
  kWriteTruncate,  // create or truncate, write only ("wb")
  // Create if absent, read and append, shared with other openers ("a+"). A
  // symbolic link (reparse point) or anything but a regular file is refused,
  // never opened through.
  kAppend,
  kReadWrite,  // create if absent, read and write at any offset, no truncation
  // A new file for writing only: fails when anything, a dangling link
  // included, already has the name (O_CREAT|O_EXCL|O_NOFOLLOW, CREATE_NEW).
  kCreateNew,
  // Existing file, read only, refused when the name is a link or not a
  // regular file: for copies that must not carry another file's bytes.
  kReadNoFollow,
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
  // The target's access permissions carry over to the file that replaces it;
  // a target that is a link is replaced itself, never followed.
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

// How far WriteReplacing got: kDone, or the step that failed. The thread's
// last error is the one of the failed call.
enum class WriteStep { kDone, kRead, kCreate, kWrite, kSync, kReplace };

// The one way a file is (re)written: the bytes go to a new file with a
// unique name beside the target, created so that it cannot be a file or a
// link someone placed there (kCreateNew), reach the disk, and then replace
// the target in one step. Whatever fails, the target is left as it was
// and the scratch file is removed; a target that is a link is replaced by
// the new file, the file it points to is not touched.
WriteStep WriteReplacing(FileSystem& files, const std::string& target, std::string_view bytes);

// Copies a file's bytes to `to` through WriteReplacing: an existing copy is
// replaced whole or not at all; kRead when the source cannot be read whole
// or is a link (its bytes would be those of whatever it points to).
WriteStep CopyReplacing(FileSystem& files, const std::string& from, const std::string& to);

}  // namespace cvca::platform
