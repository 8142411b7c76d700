/*
 * Holds one agent's three XML configuration documents and answers reads and writes over them. A
 * load builds a full DocumentSet apart from the live members: global and policy must carry a
 * verified signature, while local does not. Install then swaps the set in under all three
 * read-write locks. Reads take one document's read lock at a time, trying local, then policy, then
 * global. Each write first takes the machine-wide lock and then the local write lock. If the local
 * file changed on disk, it is read again, and the changes not yet saved are made again on top
 * before the new one.
 */
#include "config/config.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "base/text.h"
#include "base/utf.h"
#include "config/dacl.h"
#include "config/global_lock.h"
#include "config/paths.h"
#include "frame/install_log.h"
#include "platform/files.h"

using cvca::config::ConfigGlobalLock;
using cvca::config::ParentFile;
using cvca::config::GlobalLockHold;
using cvca::config::ReadGuard;
using cvca::config::WriteGuard;

// Counts the live Config objects: the first constructor sets up the machine-wide lock, and the
// last destructor closes it.
std::atomic<std::int32_t> Config::liveCount_{0};

namespace {

// Policy paths read by ApplyPolicyRestrictions; a value of 1 takes away this object's local read
// or write.
constexpr char kDisallowLocalRead[] = "config/nimbo/endpoint/policy/disallowlocalread";
constexpr char kDisallowLocalWrite[] = "config/nimbo/endpoint/policy/disallowlocalwrite";

// A pointer as the pointer-sized number that "%Ix" prints whole: eight hex
// digits at most on 32-bit Windows, sixteen on 64-bit.
std::uintptr_t Address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// What Lookup treats as a found value: a non-null pointer, or any number other than -1.
bool IsValue(const void* pointer) { return pointer != nullptr; }
bool IsValue(std::int32_t number) { return number != -1; }

// The full path of a file name as the current directory makes it now.
std::string Resolve(const std::u16string& name) {
  // If the file system cannot give a full path, the name is kept as given.
  const std::string path = cvca::Utf16ToUtf8(name);
  auto full = cvca::platform::GetFileSystem().FullPath(path);
  return full ? *full : path;
}

std::unique_ptr<CXml> NewDocument() {
  // An exception while making the document becomes null, so callers log and fail instead of
  // throwing.
  try {
    return std::make_unique<CXml>();
  } catch (...) {
    return nullptr;
  }
}

// The arguments of a change, held as copies so that the change can be made
// again later: text as an owned string (absent stays absent), a list as
// copies of its items, a number as it is. Given back as the pointers and
// numbers CXml takes; a list's pointers live as long as the call.
template <class Char>
std::optional<std::basic_string<Char>> Held(const Char* text) {
  // A null stays absent, so Passed gives null back rather than an empty string.
  if (text == nullptr) return std::nullopt;
  return std::basic_string<Char>(text);
}
template <class Char>
const Char* Passed(const std::optional<std::basic_string<Char>>& text) {
  return text ? text->c_str() : nullptr;
}

template <class Char>
struct ListCopy {
  std::vector<std::basic_string<Char>> items;
};
template <class Char>
struct ListPointers {
  std::vector<const Char*> pointers;
  // Points into the vector, so it is valid only while this ListPointers lives, which is the span
  // of the call inside Edit.
  operator const Char* const*() const { return pointers.data(); }
};
template <class Char>
ListCopy<Char> Held(const Char* const* values) {
  ListCopy<Char> list;
  // Copying stops at the first null item; a null list becomes an empty list.
  for (std::size_t i = 0; values != nullptr && values[i] != nullptr; ++i) list.items.emplace_back(values[i]);
  return list;
}
template <class Char>
ListPointers<Char> Passed(const ListCopy<Char>& list) {
  ListPointers<Char> out;
  for (const auto& item : list.items) out.pointers.push_back(item.c_str());
  // The terminator the CXml list calls expect; an empty list is passed as a terminator alone.
  out.pointers.push_back(nullptr);
  return out;
}

inline std::uint32_t Held(std::uint32_t number) { return number; }
inline std::uint32_t Passed(std::uint32_t number) { return number; }

}  // namespace

// The output of one load, built apart from the live members so that Install can swap all of it at
// once.
struct Config::DocumentSet {
  std::unique_ptr<CXml> global;
  std::unique_ptr<CXml> policy;
  std::unique_ptr<CXml> local;
  std::string globalPath;
  std::string policyPath;
  std::string localPath;
  FileStamp localStamp;
};

// --- construction -----------------------------------------------------------

Config::Config() {
  auto program = cvca::platform::GetFileSystem().ProgramPath();
  // Only the tray program clears writesUnrestricted_. For every other program, Write and Save
  // ignore a policy that takes away local writing.
  if (!program) {
    InstallLog::ErrorW(u"unable to get module moduleName");
  } else if (program->find("cvtray.exe") != std::string::npos) {
    // The tray program: the policy may take its right to write local.xml.
    writesUnrestricted_ = 0;
  }
  // Only the first live object resets the lock state and creates the machine-wide lock; the
  // results of both calls are not used.
  if (liveCount_.load() == 0) {
    ConfigGlobalLock::ResetState();
    (void)cvca::config::IsPrivilegeEnabled();
    (void)ConfigGlobalLock::CreateGlobalLock();
  }
  ++liveCount_;
}

Config::~Config() {
  {
    // Each document is released under its own write lock, so a read that is in progress finishes
    // before its document goes.
    WriteGuard guard(globalLock_);
    global_.reset();
  }
  {
    WriteGuard guard(localLock_);
    local_.reset();
  }
  {
    WriteGuard guard(policyLock_);
    policy_.reset();
  }
  if (--liveCount_ == 0) ConfigGlobalLock::CloseGlobalLock();
}

std::string Config::LocalPath() const { return localPath_; }

// --- loading ----------------------------------------------------------------

Config::FileStamp Config::StampOf(const std::string& path) {
  cvca::platform::FileInfo info;
  // An empty path or a failed Stat gives a stamp marked not present.
  if (path.empty() || !cvca::platform::GetFileSystem().Stat(path, info)) return FileStamp{};
  return FileStamp{true, info.modifiedStamp, info.size};
}

bool Config::LoadVerifyAndGetIfc(const char16_t* global, const char16_t* policy, const char16_t* local,
                                 DocumentSet& out) {
  // Cleared first, so a failed load hands back an empty set.
  out = DocumentSet{};
  // On abort, the documents made so far are destroyed when made goes out of scope.
  DocumentSet made;
  auto abort = [] {
    InstallLog::Error("Config::LoadVerifyAndGetIfc aborting");
    return false;  // the documents made so far go with `made`
  };
  // A signed document must carry a signature that holds: a file without one
  // would hand the policy to whoever can replace it.
  auto loadSigned = [&](const char16_t* name, const char16_t* interfaceLine, std::unique_ptr<CXml>& document,
                        std::string& path) {
    document = NewDocument();
    if (!document) {
      InstallLog::ErrorW(interfaceLine);
      return false;
    }
    const std::u16string wideName(name);
    path = Resolve(wideName);
    // Load must return 1 and the document must report a verified signature; if either fails, the
    // whole set is rejected.
    if (document->Load(name, 1) != 1 || !document->HasVerifiedSignature()) {
      InstallLog::Error("failed to Verify (%S)", wideName);
      return false;
    }
    return true;
  };
  // A null name skips that document, which stays absent with an empty path.
  if (global != nullptr && !loadSigned(global, u"failed to get global interface", made.global, made.globalPath)) {
    return abort();
  }
  if (policy != nullptr && !loadSigned(policy, u"failed to get policy interface", made.policy, made.policyPath)) {
    return abort();
  }
  if (local != nullptr) {
    made.local = NewDocument();
    if (!made.local) return abort();
    const std::u16string wideName(local);
    // The file is tied down now: a later change of the current directory
    // must not send this document's saves to another install's file.
    made.localPath = Resolve(wideName);
    // The stamp is taken before the read. A change that lands between the two shows as a different
    // stamp at the next write and leads to a read again, rather than being missed.
    made.localStamp = StampOf(made.localPath);
    if (made.local->Load(local, 0) != 1) {
      InstallLog::Error("failed to load (%S)", wideName);
      return abort();
    }
  }
  // Handed to the caller only once every requested document has loaded.
  out = std::move(made);
  return true;
}

void Config::Install(DocumentSet& set) {
  // All three locks at once, always in this order, so that no reader sees
  // documents of two different loads.
  WriteGuard globalGuard(globalLock_);
  WriteGuard localGuard(localLock_);
  WriteGuard policyGuard(policyLock_);
  global_ = std::move(set.global);
  // The old paths go into the set and are destroyed with it.
  globalPath_.swap(set.globalPath);
  local_ = std::move(set.local);
  localPath_.swap(set.localPath);
  localStamp_ = set.localStamp;
  // Changes still waiting belonged to the old local document, so they are dropped with it.
  unsaved_.clear();
  policy_ = std::move(set.policy);
  policyPath_.swap(set.policyPath);
}

std::int32_t Config::Load(const char16_t* global, const char16_t* policy, const char16_t* local) {
  try {
    // Only logged: the load goes on and replaces the documents.
    if (global_ || local_ || policy_) {
      InstallLog::Error(
          "Config::Load already invoked load [m_pGlobal: 0x%Ix, m_pLocal: 0x%Ix, m_pPolicy: 0x%Ix]. Should reload",
          Address(global_.get()), Address(local_.get()), Address(policy_.get()));
    }
    DocumentSet set;
    const bool loaded = LoadVerifyAndGetIfc(global, policy, local, set);
    // The previous documents go in either case: a failed load leaves none.
    Install(set);
    if (!loaded) {
      InstallLog::Error("Config::Load error: failed to load");
      return 0;
    }
    // Applied only after a successful load; a restriction already taken stays taken.
    ApplyPolicyRestrictions();
    return 1;
  } catch (...) {
    return 0;
  }
}

std::int32_t Config::LoadDefault() {
  // The strings live until Load returns, so their c_str pointers stay valid.
  const std::u16string policy = ParentFile(u"policy.xml");
  const std::u16string local = ParentFile(u"local.xml");
  return Load(u"global.xml", policy.c_str(), local.c_str());
}

std::int32_t Config::ReLoad(std::int32_t force) {
  // A force of 0 reads nothing and reports success.
  if (force == 0) return 1;
  try {
    // The files this object read before, wherever the current directory is
    // now; the usual names for a document it never had.
    auto name = [](const std::string& loadedFrom, const std::u16string& usual) {
      // The full path resolved at load time, turned back into UTF-16, so the same files are read
      // again.
      return loadedFrom.empty() ? usual : cvca::Utf8ToUtf16(loadedFrom);
    };
    std::u16string global, policy, local;
    {
      ReadGuard guard(globalLock_);
      global = name(globalPath_, u"global.xml");
    }
    {
      ReadGuard guard(localLock_);
      local = name(localPath_, ParentFile(u"local.xml"));
    }
    {
      ReadGuard guard(policyLock_);
      policy = name(policyPath_, ParentFile(u"policy.xml"));
    }
    DocumentSet set;
    // Unlike Load, a failure here keeps the current documents, because Install runs only after
    // success.
    if (!LoadVerifyAndGetIfc(global.c_str(), policy.c_str(), local.c_str(), set)) {
      InstallLog::Error("Config::ReLoad error: failed to load");
      return 0;
    }
    Install(set);
    ApplyPolicyRestrictions();
    return 1;
  } catch (...) {
    return 0;
  }
}

void Config::ApplyPolicyRestrictions() {
  std::int32_t read = 0;
  std::int32_t write = 0;
  {
    ReadGuard guard(policyLock_);
    // Without a policy document both values stay 0, and nothing is taken away.
    if (policy_) {
      read = policy_->GetDword(kDisallowLocalRead);
      write = policy_->GetDword(kDisallowLocalWrite);
    }
  }
  // Once taken away, never given back for this object.
  if (read == 1) localReadAllowed_ = 0;
  if (write == 1) localWriteAllowed_ = 0;
}

// --- reads ------------------------------------------------------------------

template <class T, class Ask>
T Config::Lookup(bool local, bool policy, bool global, T start, Ask ask) {
  // Each step holds only its own document's read lock, and only while asking. A missing document
  // leaves the result as it was. The first step whose result counts as a value ends the walk;
  // global's answer is returned whatever it is.
  T result = start;
  auto step = [&](const std::unique_ptr<CXml>& document, cvca::config::ReadWriteLock& lock) {
    ReadGuard guard(lock);
    if (document) result = ask(*document);
    return IsValue(result);
  };
  // Example: Get on a path that local lacks gets null there, so policy is asked next.
  if (local && localReadAllowed_ != 0 && step(local_, localLock_)) return result;
  if (policy && step(policy_, policyLock_)) return result;
  if (global) (void)step(global_, globalLock_);
  return result;
}

char* Config::Get(const char* path) {
  return Lookup<char*>(true, true, true, nullptr, [&](CXml& x) { return x.Get(path); });
}

// Reads the local document directly, even when the policy has taken away local reading.
char* Config::GetLocal(const char* path) {
  ReadGuard guard(localLock_);
  return local_ ? local_->Get(path) : nullptr;
}

char* Config::GetPolicyOrGlobal(const char* path) {
  // Never consults local.
  return Lookup<char*>(false, true, true, nullptr, [&](CXml& x) { return x.Get(path); });
}

char16_t* Config::GetPolicyOrGlobalW(const char* path) {
  return Lookup<char16_t*>(false, true, true, nullptr, [&](CXml& x) { return x.GetW(path); });
}

std::int32_t Config::GetPolicyOrGlobalDword(const char* path) {
  return Lookup<std::int32_t>(false, true, true, 0, [&](CXml& x) { return x.GetDword(path); });
}

char** Config::GetMany(const char* path) {
  return Lookup<char**>(true, true, true, nullptr, [&](CXml& x) { return x.GetMany(path); });
}

char16_t** Config::GetManyW(const char* path) {
  return Lookup<char16_t**>(true, true, true, nullptr, [&](CXml& x) { return x.GetManyW(path); });
}

std::int32_t Config::GetDword(const char* path) {
  return Lookup<std::int32_t>(true, true, true, 0, [&](CXml& x) { return x.GetDword(path); });
}

char16_t* Config::GetW(const char* path) {
  return Lookup<char16_t*>(true, true, true, nullptr, [&](CXml& x) { return x.GetW(path); });
}

std::int32_t Config::HasValue(const char* path) {
  // Goes through Get's full order and frees the copy; only whether it was non-null matters.
  char* value = Get(path);
  if (value == nullptr) return 0;
  Free(value);
  return 1;
}

std::int32_t Config::GetTag() { return tag_; }
void Config::SetTag(std::int32_t tag) { tag_ = tag; }

// Every copy handed out comes from the general-purpose heap, whichever
// document made it.
void Config::Free(char* value) { std::free(value); }
void Config::FreeW(char16_t* value) { std::free(value); }

void Config::FreeMany(char** values) {
  if (values == nullptr) return;
  // The array ends at a null item; each item is freed, then the array itself.
  for (std::size_t i = 0; values[i] != nullptr; ++i) std::free(values[i]);
  std::free(values);
}

void Config::FreeManyW(char16_t** values) {
  if (values == nullptr) return;
  for (std::size_t i = 0; values[i] != nullptr; ++i) std::free(values[i]);
  std::free(values);
}

// --- writes -----------------------------------------------------------------

void Config::RefreshLocalIfChanged() {
  // No local document or no resolved path means there is no file to compare against.
  if (!local_ || localPath_.empty()) return;
  const FileStamp now = StampOf(localPath_);
  // Gone or as this object last saw it: the document in memory is current.
  if (!now.present || now == localStamp_) return;
  auto fresh = NewDocument();
  const std::u16string wideName = cvca::Utf8ToUtf16(localPath_);
  // On failure the old document stays in use, together with its changes not yet saved.
  if (!fresh || fresh->Load(wideName.c_str(), 0) != 1) {
    InstallLog::Error("Config::RefreshLocal: %S changed and could not be read again", wideName);
    localStamp_ = now;  // not tried again until it changes once more
    return;
  }
  // Another process wrote the file: its changes stay, this object's own
  // unsaved changes are made again on top.
  for (const Change& change : unsaved_) (void)change(*fresh);
  // Replacing the document drops its unsaved state; unsaved_ is kept, so those changes are still
  // made again if a later refresh happens before a save.
  local_ = std::move(fresh);
  localStamp_ = now;
  InstallLog::Trace(TRACE_INSTALL, "Config::RefreshLocal: %S was changed by another writer and is read again",
                    wideName);
}

bool Config::SaveLocal(const std::function<void(cvca::platform::File&)>& prepare) {
  const std::u16string wideName = cvca::Utf8ToUtf16(localPath_);
  // Only a save that returns 1 clears unsaved_. A failed save keeps the changes so they can be
  // made again, and the stamp taken after writing keeps this object's own write from looking like
  // another writer's.
  if (local_->SaveFileWith(wideName.c_str(), 1, prepare) != 1) return false;
  unsaved_.clear();
  localStamp_ = StampOf(localPath_);
  return true;
}

std::int32_t Config::Write(const char* operation, std::int32_t refusal, std::int32_t save, Change change) {
  try {
    // Refused only when the policy took away writing and this is the tray program.
    if (localWriteAllowed_ == 0 && writesUnrestricted_ == 0) return refusal;
    // The machine-wide lock is taken before the local lock, the same order Save uses.
    GlobalLockHold hold;
    if (!hold.taken()) {
      InstallLog::Error("%s unable to get global mutex", operation);
      return refusal;
    }
    WriteGuard guard(localLock_);
    if (!local_) return refusal;
    // Done before the change, so the change lands on the file's latest content.
    RefreshLocalIfChanged();
    std::int32_t result = change(*local_);
    // A change that reports nothing is not recorded and not saved.
    if (result == 0) return 0;  // nothing changed: nothing to write
    // Recorded before saving, so a failed save leaves it to be made again later.
    unsaved_.push_back(std::move(change));
    // The save result replaces the change's result. Example: Set returns 1 with save 1 but the
    // save fails, so the caller gets 0.
    if (save != 0) result = SaveLocal() ? 1 : 0;
    return result;
  } catch (...) {
    return refusal;
  }
}

template <class Call, class... Args>
std::int32_t Config::Edit(const char* operation, std::int32_t refusal, std::int32_t save, bool valid, Call call,
                          const Args&... args) {
  // The arguments are copied into the change, so it can be made again after the caller's pointers
  // are gone. With valid false the change returns 0, which Write treats as nothing changed.
  return Write(operation, refusal, save, [valid, call, held = std::make_tuple(Held(args)...)](CXml& x) -> std::int32_t {
    if (!valid) return 0;
    // Passed turns each held copy back into the pointer or number the call takes.
    return std::apply([&](const auto&... each) { return static_cast<std::int32_t>(call(x, Passed(each)...)); }, held);
  });
}

std::int32_t Config::Add(const char* path, const char* value, std::int32_t save) {
  return Edit("Config::Add", 0, save, path != nullptr && value != nullptr,
              [](CXml& x, const char* p, const char* v) { return x.Add(p, v); }, path, value);
}

std::int32_t Config::AddW(const char* path, const char16_t* value, std::int32_t save) {
  return Edit("Config::AddW", 0, save, path != nullptr && value != nullptr,
              [](CXml& x, const char* p, const char16_t* v) { return x.AddW(p, v); }, path, value);
}

std::int32_t Config::AddMany(const char* path, const char* const* values, std::int32_t save) {
  return Edit("Config::AddMany", 0, save, path != nullptr && values != nullptr,
              [](CXml& x, const char* p, const char* const* v) { return x.AddMany(p, v); }, path, values);
}

std::int32_t Config::AddManyW(const char* path, const char16_t* const* values, std::int32_t save) {
  return Edit("Config::AddManyW", 0, save, path != nullptr && values != nullptr,
              [](CXml& x, const char* p, const char16_t* const* v) { return x.AddManyW(p, v); }, path, values);
}

std::int32_t Config::AddDword(const char* path, std::uint32_t value, std::int32_t save) {
  return Edit("Config::AddDword", 0, save, path != nullptr,
              [](CXml& x, const char* p, std::uint32_t v) { return x.AddDword(p, v); }, path, value);
}

std::int32_t Config::Set(const char* path, const char* value, std::int32_t save) {
  return Edit("Config::Set", 0, save, path != nullptr && value != nullptr,
              [](CXml& x, const char* p, const char* v) { return x.Set(p, v); }, path, value);
}

std::int32_t Config::SetW(const char* path, const char16_t* value, std::int32_t save) {
  return Edit("Config::SetW", 0, save, path != nullptr && value != nullptr,
              [](CXml& x, const char* p, const char16_t* v) { return x.SetW(p, v); }, path, value);
}

std::int32_t Config::SetDword(const char* path, std::uint32_t value, std::int32_t save) {
  return Edit("Config::SetDword", 0, save, path != nullptr,
              [](CXml& x, const char* p, std::uint32_t v) { return x.SetDword(p, v); }, path, value);
}

// An absent value deletes every element at the path.
std::int32_t Config::Delete(const char* path, const char* value, std::int32_t save) {
  // Refusal here is -1, so the caller can tell a refused or failed write from 0, which means
  // nothing was deleted. The value may be null.
  return Edit("Config::Delete", -1, save, path != nullptr,
              [](CXml& x, const char* p, const char* v) { return x.Delete(p, v); }, path, value);
}

std::int32_t Config::Delete(const char* path, std::int32_t save) {
  return Edit("Config::Delete", -1, save, path != nullptr, [](CXml& x, const char* p) { return x.Delete(p); }, path);
}

std::int32_t Config::DeleteW(const char* path, const char16_t* value, std::int32_t save) {
  return Edit("Config::DeleteW", -1, save, path != nullptr,
              [](CXml& x, const char* p, const char16_t* v) { return x.DeleteW(p, v); }, path, value);
}

std::int32_t Config::Save(std::int32_t save) {
  try {
    if (localWriteAllowed_ == 0 && writesUnrestricted_ == 0) return 0;
    {
      ReadGuard guard(localLock_);
      // With no local document or a save of 0, success is reported without writing.
      if (!local_ || save == 0) return 1;
    }
    bool written = false;
    std::int32_t opened = 0;
    {
      // Scoped, so the machine-wide lock is released before the failure log.
      GlobalLockHold hold;
      if (!hold.taken()) {
        InstallLog::Error("Config::Save unable to get global mutex");
      } else {
        WriteGuard guard(localLock_);
        // Checked again because the local lock was released after the first check.
        if (local_) {
          RefreshLocalIfChanged();
          // Opened to Authenticated Users through the new file's handle,
          // before it takes local.xml's name: by name, someone could put a
          // link there in between.
          written = SaveLocal([&](cvca::platform::File& file) { opened = Util::DaclSetAuthenticatedUsers(file); });
        }
      }
    }
    if (!written) {
      InstallLog::Error("Config::Save: failed to save config file");
      return 0;
    }
    // Once the file is written, the result is what DaclSetAuthenticatedUsers returned.
    return opened;
  } catch (...) {
    return 0;
  }
}
