#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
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
  // Create if absent (readable and writable by its owner only, where the
  // system keeps modes), read and append, shared with other openers ("a+").
  // A link (reparse point) is never opened through: the open fails with
  // kStoppedOnSymlink (POSIX) or opens the link itself (Windows), and
  // File::Facts says what was opened.
  kAppend,
  kReadWrite,  // create if absent, read and write at any offset, no truncation
  // A new file for writing only, readable and writable by its owner only
  // (POSIX) and with access rules that can be read and set: fails when
  // anything, a dangling link included, already has the name
  // (O_CREAT|O_EXCL|O_NOFOLLOW, CREATE_NEW).
  kCreateNew,
  // Existing name, read only, opened as what it is: never through a link
  // (as kAppend), never waiting on a pipe. Nothing is refused here; the
  // caller judges File::Facts.
  kReadNoFollow,
  // Existing name itself, for its facts and access rules only: no data is
  // read or written, a link is not followed, a pipe or device is not opened
  // for input or output (O_PATH, READ_CONTROL).
  kInspect,
  // Existing name, read and write from the start, no truncation, never
  // through a link, shared with every other reader and writer (a program
  // holding the file open does not stop it), access rules settable.
  kRewrite,
};

// What an opened name is, from the open handle.
enum class FileKind { kRegular, kLink, kDirectory, kOther };

// Facts about an open file, read through its handle. The ownership facts are
// reported where the system keeps owners and modes the library can judge
// (POSIX); on Windows they stay false: who may open a file is its access
// list's business there.
struct FileFacts {
  FileKind kind = FileKind::kOther;
  std::uint32_t links = 0;  // names the file has (hard links)
  std::uint64_t size = 0;
  std::int64_t modifiedStamp = 0;  // as FileInfo::modifiedStamp
  bool ownerIsOther = false;       // owned by a user other than this process's
  bool othersMayWrite = false;     // a group or other users may write it
  bool othersMayRead = false;      // a group or other users may read it
};

// A file's access rules as the system keeps them, carried from one open file
// to another without being interpreted: the permission bits on POSIX, a
// self-relative security descriptor holding the DACL on Windows.
struct AccessRules {
  std::uint32_t mode = 0;
  std::string descriptor;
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
  // Sets the end of the file at `size` bytes.
  virtual bool Resize(std::uint64_t size) = 0;
  // What the open file is (also for a kInspect handle).
  virtual bool Facts(FileFacts& facts) = 0;
  // The file's access rules (kInspect, kCreateNew and kRewrite handles).
  virtual bool GetAccess(AccessRules& rules) = 0;
  // Gives the file these rules (kCreateNew and kRewrite handles). On POSIX
  // only the read, write and execute bits are set: never set-user-ID,
  // set-group-ID or sticky.
  virtual bool SetAccess(const AccessRules& rules) = 0;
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
  // Renames over an existing target in one step and makes the rename durable:
  // one attempt, whatever the error (a target another program holds open
  // refuses it on Windows). A target that is a link is replaced itself,
  // never followed. Access rules are not touched: WriteReplacing gives them
  // to the new file before it takes the target's place.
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

// --- judging what a name turned out to be (no system call) -----------------

// Why an opened file is not taken for what its name claims (kNone: it is).
enum class Refusal {
  kNone,
  kLink,          // a symbolic link or another reparse point
  kDirectory,
  kSpecial,       // a pipe, socket or device
  kHardLinked,    // more than one name: its bytes may belong to another file
  kTooLarge,      // more bytes than the reader's limit
  kOwnedByOther,  // another user owns it
  kOthersMayWrite,
  kOthersMayRead,
};

// A configuration file is a regular file with one name (or none left, when
// it was replaced after it was opened) and at most `limit` bytes. For a refusal the last error is set: kStoppedOnSymlink for a link,
// kFileTooLarge for its size, kAccessDenied for the others.
Refusal JudgeConfigFile(const FileFacts& facts, std::uint64_t limit);
// A file the library keeps appending to with its own rights (the install
// log): a regular file with one name that no other user owns, writes or
// reads. Sets the last error as JudgeConfigFile does.
Refusal JudgePrivateFile(const FileFacts& facts);
// Words for a log line: "it is a link", "it has 2 names", ...
std::string RefusalText(Refusal refusal, const FileFacts& facts, std::uint64_t limit);

// How ReadConfigFile went.
struct ConfigRead {
  enum class Step {
    kDone,
    kMissing,  // nothing has the name (last error 2 or 3)
    kOpen,     // it cannot be opened (the system's last error)
    kRefused,  // it is not a configuration file: see refusal
    kRead,     // reading it failed
  };
  Step step = Step::kDone;
  Refusal refusal = Refusal::kNone;
  FileFacts facts;  // of the open file, when it was opened
};

// Reads a configuration file as what it claims to be: opened without
// following a link or waiting on a pipe (kReadNoFollow), judged by
// JudgeConfigFile on the open file, then read up to the size the open file
// reported: a file that shrinks meanwhile gives fewer bytes, one that grows
// gives no more.
ConfigRead ReadConfigFile(FileSystem& files, const std::string& path, std::uint64_t limit, std::string& bytes);

// --- writing ------------------------------------------------------------------

// How far WriteReplacing got: kDone (the target was replaced), kDoneInPlace
// (the target, held by another program, was rewritten in place), or the
// step that failed. The thread's last error is the one of the failed call.
enum class WriteStep { kDone, kDoneInPlace, kRead, kCreate, kAccess, kWrite, kSync, kReplace };

// How long a target another program holds is waited for before it is
// rewritten in place: tries of Replace, this far apart.
inline constexpr int kHeldTargetTries = 50;
inline constexpr std::uint32_t kHeldTargetRetryMs = 100;

struct WriteOptions {
  // Whose access rules the new file takes: the target's when empty. A
  // regular file there lends its rules; a link, pipe or folder lends none
  // (the new file keeps those it was created with), and nothing there
  // neither. Rules that exist but cannot be read or given make the write
  // fail (kAccess) with the target untouched: a replacement with other rules
  // would lock out the users of the old file.
  std::string accessFrom;
  // Called with the new file open, its rules in place and none of its bytes
  // written (or with the target itself when it is rewritten in place).
  std::function<void(File&)> prepare;
  // When the target cannot be replaced because another program holds it
  // open: Replace is tried again for a bounded time, then the bytes are
  // written into the target itself through a kRewrite handle, which such a
  // holder does not stop (kDoneInPlace). Only for targets whose previous
  // bytes are kept elsewhere: a crash during that write leaves it torn.
  bool inPlaceWhenHeld = false;
};

// The one way a file is (re)written: the bytes go to a new file with a
// unique name beside the target, created so that it cannot be a file or a
// link someone placed there (kCreateNew), which takes its access rules
// through its handle, reaches the disk, and then replaces the target in one
// step. Whatever fails, the target is left as it was and the scratch file is
// removed; a target that is a link is replaced by the new file, the file it
// points to is not touched.
WriteStep WriteReplacing(FileSystem& files, const std::string& target, std::string_view bytes,
                         const WriteOptions& options = {});

// Copies a configuration file's bytes to `to` through WriteReplacing: an
// existing copy is replaced whole or not at all; kRead when the source is
// not read whole as ReadConfigFile reads it (a link, pipe, device, a file
// with several names or of more than `limit` bytes is not copied).
WriteStep CopyReplacing(FileSystem& files, const std::string& from, const std::string& to, std::uint64_t limit);

// A new file named prefix + eight unguessable letters or digits + suffix,
// created with kCreateNew (never an existing file or a link); its name in
// `name`. Null when none could be made (the last error of the last try).
std::unique_ptr<File> CreateUnique(FileSystem& files, const std::string& prefix, const std::string& suffix,
                                   std::string& name);

}  // namespace cvca::platform
