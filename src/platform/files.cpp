// The file helpers every writer and configuration reader shares: judging
// what an opened name is, reading a configuration file as what it claims to
// be, and the write-beside-and-replace. They hold the decisions; the
// FileSystem and File interfaces make the system calls, so these are the
// same on every platform.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace cvca::platform {
namespace {

// Eight letters or digits that are not guessable in advance, so nobody can
// keep a name occupied; a name that is taken anyway is simply passed over.
std::string RandomPart(std::mt19937_64& random) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string part;
  std::uint64_t bits = random();
  for (int i = 0; i < 8; ++i, bits /= 36) part.push_back(kLetters[bits % 36]);
  return part;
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

Refusal Refuse(Refusal refusal) {
  std::uint32_t error = win_error::kAccessDenied;
  if (refusal == Refusal::kLink) error = win_error::kStoppedOnSymlink;
  if (refusal == Refusal::kTooLarge) error = win_error::kFileTooLarge;
  GetErrors().SetLastError(error);
  return refusal;
}

// Is it a file with one name: the kinds every reader and writer refuses.
Refusal JudgeKind(const FileFacts& facts) {
  switch (facts.kind) {
    case FileKind::kRegular: break;
    case FileKind::kLink: return Refuse(Refusal::kLink);
    case FileKind::kDirectory: return Refuse(Refusal::kDirectory);
    case FileKind::kOther: return Refuse(Refusal::kSpecial);
  }
  // No name at all is a file that was replaced after it was opened: what it
  // held is what the name stood for when it was opened.
  if (facts.links > 1) return Refuse(Refusal::kHardLinked);
  return Refusal::kNone;
}

// The rules the new file takes. Done: taken, or nothing to take from.
bool CarryAccess(FileSystem& files, const std::string& from, File& to) {
  auto& errors = GetErrors();
  auto source = files.Open(from, OpenMode::kInspect);
  if (!source) {
    const std::uint32_t error = errors.GetLastError();
    return error == win_error::kFileNotFound || error == win_error::kPathNotFound;
  }
  FileFacts facts;
  if (!source->Facts(facts)) return false;
  // A link's rules are not those of the file the name stands for, and a
  // pipe or folder is replaced by a file of the usual kind.
  if (facts.kind != FileKind::kRegular) return true;
  AccessRules rules;
  return source->GetAccess(rules) && to.SetAccess(rules);
}

bool IsHeld(std::uint32_t error) {
  return error == win_error::kSharingViolation || error == win_error::kAccessDenied ||
         error == win_error::kLockViolation;
}

// The bytes written into the target itself, through a handle every other
// opener shares, after the target has been checked to be a file of its own.
WriteStep RewriteInPlace(FileSystem& files, const std::string& target, std::string_view bytes,
                         const WriteOptions& options) {
  auto file = files.Open(target, OpenMode::kRewrite);
  if (!file) return WriteStep::kReplace;
  FileFacts facts;
  if (!file->Facts(facts)) return WriteStep::kReplace;
  if (JudgeKind(facts) != Refusal::kNone) return WriteStep::kReplace;
  if (options.prepare) options.prepare(*file);
  if (!bytes.empty() && !file->Write(bytes.data(), bytes.size())) return WriteStep::kWrite;
  if (!file->Resize(bytes.size())) return WriteStep::kWrite;
  if (!file->Flush() || !file->Sync()) return WriteStep::kSync;
  return WriteStep::kDoneInPlace;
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

Refusal JudgeConfigFile(const FileFacts& facts, std::uint64_t limit) {
  const Refusal kind = JudgeKind(facts);
  if (kind != Refusal::kNone) return kind;
  if (facts.size > limit) return Refuse(Refusal::kTooLarge);
  return Refusal::kNone;
}

Refusal JudgePrivateFile(const FileFacts& facts) {
  const Refusal kind = JudgeKind(facts);
  if (kind != Refusal::kNone) return kind;
  if (facts.ownerIsOther) return Refuse(Refusal::kOwnedByOther);
  if (facts.othersMayWrite) return Refuse(Refusal::kOthersMayWrite);
  if (facts.othersMayRead) return Refuse(Refusal::kOthersMayRead);
  return Refusal::kNone;
}

std::string RefusalText(Refusal refusal, const FileFacts& facts, std::uint64_t limit) {
  switch (refusal) {
    case Refusal::kNone: return "it is a file of its own";
    case Refusal::kLink: return "it is a link";
    case Refusal::kDirectory: return "it is a folder";
    case Refusal::kSpecial: return "it is a pipe, socket or device, not a file";
    case Refusal::kHardLinked: return "it has " + std::to_string(facts.links) + " names";
    case Refusal::kTooLarge:
      return "its " + std::to_string(facts.size) + " bytes are more than the " + std::to_string(limit) +
             " a configuration file may have";
    case Refusal::kOwnedByOther: return "it belongs to another user";
    case Refusal::kOthersMayWrite: return "other users may write it";
    case Refusal::kOthersMayRead: return "other users may read it";
  }
  return "it is refused";
}

ConfigRead ReadConfigFile(FileSystem& files, const std::string& path, std::uint64_t limit, std::string& bytes) {
  ConfigRead result;
  bytes.clear();
  auto& errors = GetErrors();
  auto file = files.Open(path, OpenMode::kReadNoFollow);
  if (!file) {
    const std::uint32_t error = errors.GetLastError();
    if (error == win_error::kFileNotFound || error == win_error::kPathNotFound) {
      result.step = ConfigRead::Step::kMissing;
    } else if (error == win_error::kStoppedOnSymlink) {
      result.step = ConfigRead::Step::kRefused;
      result.refusal = Refusal::kLink;
      result.facts.kind = FileKind::kLink;
    } else {
      result.step = ConfigRead::Step::kOpen;
    }
    return result;
  }
  if (!file->Facts(result.facts)) {
    result.step = ConfigRead::Step::kOpen;
    return result;
  }
  result.refusal = JudgeConfigFile(result.facts, limit);
  if (result.refusal == Refusal::kDirectory) {
    // A folder does not open as a file, as on Windows: the caller's line for
    // a file that cannot be opened, with access denied.
    errors.SetLastError(win_error::kAccessDenied);
    result.step = ConfigRead::Step::kOpen;
    return result;
  }
  if (result.refusal != Refusal::kNone) {
    result.step = ConfigRead::Step::kRefused;
    return result;
  }
  try {
    bytes.resize(static_cast<std::size_t>(result.facts.size));
  } catch (...) {
    errors.SetLastError(win_error::kNotEnoughMemory);
    result.step = ConfigRead::Step::kRead;
    return result;
  }
  std::size_t total = 0;
  while (total < bytes.size()) {
    std::size_t got = 0;
    if (!file->Read(bytes.data() + total, bytes.size() - total, got)) {
      bytes.resize(total);
      result.step = ConfigRead::Step::kRead;
      return result;
    }
    if (got == 0) break;
    total += got;
  }
  bytes.resize(total);
  return result;
}

std::unique_ptr<File> CreateUnique(FileSystem& files, const std::string& prefix, const std::string& suffix,
                                   std::string& name) {
  constexpr int kAttempts = 64;
  std::mt19937_64 random = Seeded();
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    name = prefix + RandomPart(random) + suffix;
    auto file = files.Open(name, OpenMode::kCreateNew);
    if (file) return file;
    const std::uint32_t error = GetErrors().GetLastError();
    if (error != win_error::kFileExists && error != win_error::kAlreadyExists) return nullptr;
  }
  return nullptr;
}

WriteStep WriteReplacing(FileSystem& files, const std::string& target, std::string_view bytes,
                         const WriteOptions& options) {
  auto& errors = GetErrors();
  std::string scratch;
  std::unique_ptr<File> file = CreateUnique(files, target + ".", ".tmp", scratch);
  if (!file) return WriteStep::kCreate;
  // The rules first, through the handle, before a single byte is in the
  // file: by name, the scratch file could be swapped for a link to another.
  if (!CarryAccess(files, options.accessFrom.empty() ? target : options.accessFrom, *file)) {
    file.reset();
    return Abandon(files, scratch, WriteStep::kAccess);
  }
  if (options.prepare) options.prepare(*file);
  if (!bytes.empty() && !file->Write(bytes.data(), bytes.size())) {
    file.reset();
    return Abandon(files, scratch, WriteStep::kWrite);
  }
  if (!file->Flush() || !file->Sync()) {
    file.reset();
    return Abandon(files, scratch, WriteStep::kSync);
  }
  file.reset();
  const int tries = options.inPlaceWhenHeld ? kHeldTargetTries : 1;
  for (int attempt = 1;; ++attempt) {
    if (files.Replace(scratch, target)) return WriteStep::kDone;
    const std::uint32_t error = errors.GetLastError();
    if (!IsHeld(error) || attempt >= tries) break;
    GetClock().Sleep(kHeldTargetRetryMs);
    errors.SetLastError(error);
  }
  if (!options.inPlaceWhenHeld || !IsHeld(errors.GetLastError())) {
    return Abandon(files, scratch, WriteStep::kReplace);
  }
  // Still held: the new bytes go into the file itself, which the holder
  // shares for writing. The previous bytes are kept by the caller.
  const std::uint32_t replaceError = errors.GetLastError();
  const WriteStep inPlace = RewriteInPlace(files, target, bytes, options);
  if (inPlace != WriteStep::kDoneInPlace) {
    // The reason the target was not replaced is the one to report.
    if (inPlace == WriteStep::kReplace) errors.SetLastError(replaceError);
    return Abandon(files, scratch, inPlace);
  }
  (void)files.Remove(scratch);
  return WriteStep::kDoneInPlace;
}

WriteStep CopyReplacing(FileSystem& files, const std::string& from, const std::string& to, std::uint64_t limit) {
  std::string bytes;
  if (ReadConfigFile(files, from, limit, bytes).step != ConfigRead::Step::kDone) return WriteStep::kRead;
  return WriteReplacing(files, to, bytes);
}

}  // namespace cvca::platform
