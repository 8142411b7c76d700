// File-system doubles: the real file system call for call (the base of the
// doubles that change a few calls), an in-memory store of read-only files
// (sparse when asked), and a pass-through with a chosen program path, path
// aliases and injectable failures.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process_image.h"

namespace cvca::fakes {

// The real file system, call for call: a double derives from it and answers
// only the calls it is about.
class PassThroughFileSystem : public platform::FileSystem {
 public:
  platform::FileSystem& real = platform::Seam<platform::FileSystem>::Default();

  std::unique_ptr<platform::File> Open(const std::string& path, platform::OpenMode mode) override {
    return real.Open(path, mode);
  }
  bool Stat(const std::string& path, platform::FileInfo& info) override { return real.Stat(path, info); }
  bool Copy(const std::string& from, const std::string& to, bool failIfExists) override {
    return real.Copy(from, to, failIfExists);
  }
  bool Move(const std::string& from, const std::string& to) override { return real.Move(from, to); }
  bool Replace(const std::string& from, const std::string& to) override { return real.Replace(from, to); }
  bool Remove(const std::string& path) override { return real.Remove(path); }
  bool MakeDirectory(const std::string& path) override { return real.MakeDirectory(path); }
  bool RemoveEmptyDirectory(const std::string& path) override { return real.RemoveEmptyDirectory(path); }
  std::optional<std::string> CurrentDirectory() override { return real.CurrentDirectory(); }
  bool ChangeDirectory(const std::string& path) override { return real.ChangeDirectory(path); }
  std::optional<std::string> FullPath(const std::string& path) override { return real.FullPath(path); }
  std::optional<std::string> ProgramPath() override { return real.ProgramPath(); }
};

// An open file, call for call, for the doubles that change some calls.
class PassThroughFile : public platform::File {
 public:
  explicit PassThroughFile(std::unique_ptr<platform::File> file) : file_(std::move(file)) {}
  bool Read(void* buffer, std::size_t size, std::size_t& got) override { return file_->Read(buffer, size, got); }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got) override {
    return file_->ReadAt(offset, buffer, size, got);
  }
  bool Write(const void* data, std::size_t size) override { return file_->Write(data, size); }
  bool Flush() override { return file_->Flush(); }
  bool Sync() override { return file_->Sync(); }
  bool Size(std::uint64_t& size) override { return file_->Size(size); }
  bool Resize(std::uint64_t size) override { return file_->Resize(size); }
  bool Facts(platform::FileFacts& facts) override { return file_->Facts(facts); }
  bool GetAccess(platform::AccessRules& rules) override { return file_->GetAccess(rules); }
  bool SetAccess(const platform::AccessRules& rules) override { return file_->SetAccess(rules); }

 protected:
  std::unique_ptr<platform::File> file_;
};

// Read-only files held in memory. A file is `size` bytes: zeros, then its
// tail at the very end, so a file of gigabytes costs only its tail.
class MemoryFileSystem final : public platform::FileSystem {
 public:
  struct Entry {
    std::uint64_t size = 0;
    std::string tail;
  };
  std::map<std::string, Entry> files;
  std::uint64_t bytesRead = 0;  // over every ReadAt of every opened file
  std::uint64_t readCalls = 0;
  int openFiles = 0;  // opened and not yet closed

  void Put(const std::string& path, const std::string& bytes) { files[path] = Entry{bytes.size(), bytes}; }
  void PutSparse(const std::string& path, std::uint64_t size, const std::string& tail) {
    files[path] = Entry{size, tail};
  }

  std::unique_ptr<platform::File> Open(const std::string& path, platform::OpenMode mode) override {
    const auto it = files.find(path);
    if (it == files.end() || (mode != platform::OpenMode::kRead && mode != platform::OpenMode::kReadNoFollow)) {
      platform::GetErrors().SetLastError(it == files.end() ? platform::win_error::kFileNotFound
                                                           : platform::win_error::kAccessDenied);
      return nullptr;
    }
    return std::make_unique<MemoryFile>(*this, it->second);
  }
  bool Stat(const std::string& path, platform::FileInfo& info) override {
    const auto it = files.find(path);
    if (it == files.end()) return Fail(platform::win_error::kFileNotFound);
    info = platform::FileInfo{false, it->second.size, 0};
    return true;
  }
  bool Copy(const std::string&, const std::string&, bool) override { return Fail(); }
  bool Move(const std::string&, const std::string&) override { return Fail(); }
  bool Replace(const std::string&, const std::string&) override { return Fail(); }
  bool Remove(const std::string&) override { return Fail(); }
  bool MakeDirectory(const std::string&) override { return Fail(); }
  bool RemoveEmptyDirectory(const std::string&) override { return Fail(); }
  std::optional<std::string> CurrentDirectory() override { return std::string("/"); }
  bool ChangeDirectory(const std::string&) override { return Fail(); }
  std::optional<std::string> FullPath(const std::string& path) override { return path; }
  std::optional<std::string> ProgramPath() override {
    Fail();
    return std::nullopt;
  }

 private:
  static bool Fail(std::uint32_t error = platform::win_error::kAccessDenied) {
    platform::GetErrors().SetLastError(error);
    return false;
  }

  class MemoryFile final : public platform::File {
   public:
    MemoryFile(MemoryFileSystem& owner, const Entry& entry) : owner_(owner), entry_(entry) { ++owner_.openFiles; }
    ~MemoryFile() override { --owner_.openFiles; }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    bool Read(void* buffer, std::size_t size, std::size_t& got) override {
      if (!ReadAt(position_, buffer, size, got)) return false;
      position_ += got;
      return true;
    }
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& got) override {
      ++owner_.readCalls;
      got = 0;
      if (offset >= entry_.size) return true;
      got = static_cast<std::size_t>(std::min<std::uint64_t>(size, entry_.size - offset));
      auto* out = static_cast<unsigned char*>(buffer);
      const std::uint64_t tailStart = entry_.size - entry_.tail.size();
      for (std::size_t i = 0; i < got; ++i) {
        const std::uint64_t at = offset + i;
        out[i] = at < tailStart ? 0 : static_cast<unsigned char>(entry_.tail[static_cast<std::size_t>(at - tailStart)]);
      }
      owner_.bytesRead += got;
      return true;
    }
    bool Write(const void*, std::size_t) override { return Fail(); }
    bool Flush() override { return true; }
    bool Sync() override { return true; }
    bool Size(std::uint64_t& size) override {
      size = entry_.size;
      return true;
    }
    bool Resize(std::uint64_t) override { return Fail(); }
    bool Facts(platform::FileFacts& facts) override {
      facts = platform::FileFacts{};
      facts.kind = platform::FileKind::kRegular;
      facts.links = 1;
      facts.size = entry_.size;
      return true;
    }
    bool GetAccess(platform::AccessRules&) override { return Fail(); }
    bool SetAccess(const platform::AccessRules&) override { return Fail(); }

   private:
    MemoryFileSystem& owner_;
    const Entry& entry_;
    std::uint64_t position_ = 0;
  };
};

// The real file system with a chosen program path, aliases (a name that
// opens another file, such as a drive path that exists only on Windows),
// failures injected into replacements and into the writes, syncs and access
// calls of files opened for writing from scratch (kWriteTruncate,
// kCreateNew; not the log), and files held open by another program as
// Windows enforces it: while a name is held, a rename onto it is refused
// ("access denied") and a kRewrite open, which shares with the holder, works.
class ProgramFileSystem final : public PassThroughFileSystem {
 public:
  std::optional<std::string> program;
  std::map<std::string, std::string> aliases;
  bool failWrite = false;
  bool failSync = false;
  bool failReplace = false;
  // When not 0: the write with this number (counting from 1 over every file
  // written from scratch) and every later one fail as on a full disk.
  int failWriteFrom = 0;
  int writes = 0;  // writes to files written from scratch so far
  // When not 0, GetAccess of a file written from scratch fails with it.
  std::uint32_t getAccessError = 0;
  // When not 0, SetAccess of such a file fails with it: every call
  // (setAccessError), or only one that gives back rules read from the same
  // file (rewriteAccessError: the entry for Authenticated Users, not the
  // rules a new file takes from the one it replaces).
  std::uint32_t setAccessError = 0;
  std::uint32_t rewriteAccessError = 0;
  // Names held open by another program, as full paths; a hold ends after
  // heldForTries refused renames (never when 0).
  std::map<std::string, int> held;
  int heldForTries = 0;
  int refusedReplaces = 0;
  int rewrites = 0;  // kRewrite opens

  void Hold(const std::filesystem::path& path) { held[Full(path.string())] = 0; }

  std::unique_ptr<platform::File> Open(const std::string& path, platform::OpenMode mode) override {
    if (mode == platform::OpenMode::kRewrite) ++rewrites;
    auto file = real.Open(Resolve(path), mode);
    if (!file || (mode != platform::OpenMode::kWriteTruncate && mode != platform::OpenMode::kCreateNew)) return file;
    return std::make_unique<FaultyFile>(*this, std::move(file));
  }
  bool Stat(const std::string& path, platform::FileInfo& info) override { return real.Stat(Resolve(path), info); }
  bool Replace(const std::string& from, const std::string& to) override {
    if (failReplace) {
      platform::GetErrors().SetLastError(platform::win_error::kAccessDenied);
      return false;
    }
    const auto hold = held.find(Full(to));
    if (hold != held.end() && (heldForTries == 0 || hold->second < heldForTries)) {
      ++hold->second;
      ++refusedReplaces;
      platform::GetErrors().SetLastError(platform::win_error::kAccessDenied);
      return false;
    }
    return real.Replace(from, to);
  }
  std::optional<std::string> ProgramPath() override {
    if (!program) platform::GetErrors().SetLastError(platform::win_error::kAccessDenied);
    return program;
  }

 private:
  std::string Resolve(const std::string& path) const {
    const auto it = aliases.find(path);
    return it == aliases.end() ? path : it->second;
  }

  class FaultyFile final : public PassThroughFile {
   public:
    FaultyFile(ProgramFileSystem& owner, std::unique_ptr<platform::File> file)
        : PassThroughFile(std::move(file)), owner_(owner) {}
    bool Write(const void* data, std::size_t size) override {
      ++owner_.writes;
      if (owner_.failWrite || (owner_.failWriteFrom != 0 && owner_.writes >= owner_.failWriteFrom)) {
        // Half the bytes reach the file before the disk fills up.
        file_->Write(data, size / 2);
        platform::GetErrors().SetLastError(platform::win_error::kDiskFull);
        return false;
      }
      return file_->Write(data, size);
    }
    bool Sync() override {
      if (owner_.failSync) {
        platform::GetErrors().SetLastError(platform::win_error::kDiskFull);
        return false;
      }
      return file_->Sync();
    }
    bool GetAccess(platform::AccessRules& rules) override {
      if (owner_.getAccessError != 0) {
        platform::GetErrors().SetLastError(owner_.getAccessError);
        return false;
      }
      readOwnRules_ = true;
      return file_->GetAccess(rules);
    }
    bool SetAccess(const platform::AccessRules& rules) override {
      const std::uint32_t error = readOwnRules_ && owner_.rewriteAccessError != 0 ? owner_.rewriteAccessError
                                                                                 : owner_.setAccessError;
      if (error != 0) {
        platform::GetErrors().SetLastError(error);
        return false;
      }
      return file_->SetAccess(rules);
    }

   private:
    ProgramFileSystem& owner_;
    bool readOwnRules_ = false;
  };

  // The full path of a name, also of one that does not exist yet.
  std::string Full(const std::string& path) const {
    std::error_code error;
    const auto full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    return error ? path : full.string();
  }
};

// Device paths and drive letters as a Windows system would answer them.
class FakeProcessImage final : public platform::ProcessImage {
 public:
  std::optional<std::u16string> deviceImagePath;
  std::map<char16_t, std::u16string> drives;  // letter -> first device target
  int targetQueries = 0;

  std::optional<std::u16string> DeviceImagePath(std::size_t capacity) override {
    if (!deviceImagePath || deviceImagePath->size() >= capacity) {
      platform::GetErrors().SetLastError(deviceImagePath ? platform::win_error::kInsufficientBuffer
                                                         : platform::win_error::kAccessDenied);
      return std::nullopt;
    }
    return deviceImagePath;
  }
  std::optional<std::u16string> DosDeviceTarget(char16_t letter, std::size_t capacity) override {
    ++targetQueries;
    const auto it = drives.find(letter);
    if (it == drives.end() || it->second.size() >= capacity) {
      platform::GetErrors().SetLastError(platform::win_error::kFileNotFound);
      return std::nullopt;
    }
    return it->second;
  }
};

}  // namespace cvca::fakes
