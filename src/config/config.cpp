#include "config/config.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "config/global_lock.h"
#include "cvca/build_config.h"
#include "frame/install_log.h"
#include "frame/text.h"
#include "frame/unicode.h"
#include "platform/files.h"

using cvca::config::ConfigGlobalLock;
using cvca::config::GlobalLockHold;
using cvca::config::ReadGuard;
using cvca::config::WriteGuard;

std::atomic<std::int32_t> Config::liveCount_{0};

namespace {

constexpr char kDisallowLocalRead[] = "config/nimbo/endpoint/policy/disallowlocalread";
constexpr char kDisallowLocalWrite[] = "config/nimbo/endpoint/policy/disallowlocalwrite";

std::u16string ParentFile(const char16_t* name) {
  std::u16string path = u"..";
  path += static_cast<char16_t>(cvca::kPathSeparator);
  path += name;
  return path;
}

// A pointer as the pointer-sized number that "%Ix" prints whole: eight hex
// digits at most on 32-bit Windows, sixteen on 64-bit.
std::uintptr_t Address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

bool IsValue(const void* pointer) { return pointer != nullptr; }
bool IsValue(std::int32_t number) { return number != -1; }

// The full path of a file name as the current directory makes it now.
std::string Resolve(const std::u16string& name) {
  const std::string path = cvca::Utf16ToUtf8(name);
  auto full = cvca::platform::GetFileSystem().FullPath(path);
  return full ? *full : path;
}

std::unique_ptr<CXml> NewDocument() {
  try {
    return std::make_unique<CXml>();
  } catch (...) {
    return nullptr;
  }
}

// Copies of list items, made again into a null-terminated list on demand.
template <class Char>
struct ListCopy {
  std::vector<std::basic_string<Char>> items;
  explicit ListCopy(const Char* const* values) {
    for (std::size_t i = 0; values != nullptr && values[i] != nullptr; ++i) items.emplace_back(values[i]);
  }
  std::vector<const Char*> Pointers() const {
    std::vector<const Char*> list;
    for (const auto& item : items) list.push_back(item.c_str());
    list.push_back(nullptr);
    return list;
  }
};

}  // namespace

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
  if (!program) {
    InstallLog::ErrorW(u"unable to get module moduleName");
  } else if (program->find("cvtray.exe") != std::string::npos) {
    // The tray program: the policy may take its right to write local.xml.
    writesUnrestricted_ = 0;
  }
  if (liveCount_.load() == 0) {
    ConfigGlobalLock::ResetState();
    (void)cvca::config::IsPrivilegeEnabled();
    (void)ConfigGlobalLock::CreateGlobalLock();
  }
  ++liveCount_;
}

Config::~Config() {
  {
    WriteGuard guard(globalLock_);
    delete m_pGlobal;
    m_pGlobal = nullptr;
  }
  {
    WriteGuard guard(localLock_);
    delete m_pLocal;
    m_pLocal = nullptr;
  }
  {
    WriteGuard guard(policyLock_);
    delete m_pPolicy;
    m_pPolicy = nullptr;
  }
  if (--liveCount_ == 0) ConfigGlobalLock::CloseGlobalLock();
}

std::string Config::LocalPath() const { return localPath_; }

// --- loading ----------------------------------------------------------------

Config::FileStamp Config::StampOf(const std::string& path) {
  cvca::platform::FileInfo info;
  if (path.empty() || !cvca::platform::GetFileSystem().Stat(path, info)) return FileStamp{};
  return FileStamp{true, info.modifiedStamp, info.size};
}

bool Config::LoadVerifyAndGetIfc(const char16_t* global, const char16_t* policy, const char16_t* local,
                                 DocumentSet& out) {
  out = DocumentSet{};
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
    if (document->Load(name, 1) != 1 || !document->HasVerifiedSignature()) {
      InstallLog::Error("failed to Verify (%S)", wideName);
      return false;
    }
    return true;
  };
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
    made.localStamp = StampOf(made.localPath);
    if (made.local->Load(local, 0) != 1) {
      InstallLog::Error("failed to load (%S)", wideName);
      return abort();
    }
  }
  out = std::move(made);
  return true;
}

void Config::Install(DocumentSet& set) {
  // All three locks at once, always in this order, so that no reader sees
  // documents of two different loads.
  globalLock_.AcquireWrite();
  localLock_.AcquireWrite();
  policyLock_.AcquireWrite();
  delete m_pGlobal;
  m_pGlobal = set.global.release();
  globalPath_.swap(set.globalPath);
  delete m_pLocal;
  m_pLocal = set.local.release();
  localPath_.swap(set.localPath);
  localStamp_ = set.localStamp;
  unsaved_.clear();
  delete m_pPolicy;
  m_pPolicy = set.policy.release();
  policyPath_.swap(set.policyPath);
  globalLock_.ReleaseWrite();
  localLock_.ReleaseWrite();
  policyLock_.ReleaseWrite();
}

std::int32_t Config::Load(const char16_t* global, const char16_t* policy, const char16_t* local) {
  try {
    if (m_pGlobal != nullptr || m_pLocal != nullptr || m_pPolicy != nullptr) {
      InstallLog::Error(
          "Config::Load already invoked load [m_pGlobal: 0x%Ix, m_pLocal: 0x%Ix, m_pPolicy: 0x%Ix]. Should reload",
          Address(m_pGlobal), Address(m_pLocal), Address(m_pPolicy));
    }
    DocumentSet set;
    const bool loaded = LoadVerifyAndGetIfc(global, policy, local, set);
    // The previous documents go in either case: a failed load leaves none.
    Install(set);
    if (!loaded) {
      InstallLog::Error("Config::Load error: failed to load");
      return 0;
    }
    ApplyPolicyRestrictions();
    return 1;
  } catch (...) {
    return 0;
  }
}

std::int32_t Config::LoadDefault() {
  const std::u16string policy = ParentFile(u"policy.xml");
  const std::u16string local = ParentFile(u"local.xml");
  return Load(u"global.xml", policy.c_str(), local.c_str());
}

std::int32_t Config::ReLoad(std::int32_t force) {
  if (force == 0) return 1;
  try {
    // The files this object read before, wherever the current directory is
    // now; the usual names for a document it never had.
    auto name = [](const std::string& loadedFrom, const std::u16string& usual) {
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
    if (m_pPolicy != nullptr) {
      read = m_pPolicy->GetDword(kDisallowLocalRead);
      write = m_pPolicy->GetDword(kDisallowLocalWrite);
    }
  }
  // Once taken away, never given back for this object.
  if (read == 1) localReadAllowed_ = 0;
  if (write == 1) localWriteAllowed_ = 0;
}

// --- reads ------------------------------------------------------------------

template <class T, class Ask>
T Config::Lookup(bool local, bool policy, bool global, T start, Ask ask) {
  T result = start;
  auto step = [&](CXml* Config::*member, cvca::config::ReadWriteLock& lock) {
    ReadGuard guard(lock);
    CXml* document = this->*member;
    if (document != nullptr) result = ask(*document);
    return IsValue(result);
  };
  if (local && localReadAllowed_ != 0 && step(&Config::m_pLocal, localLock_)) return result;
  if (policy && step(&Config::m_pPolicy, policyLock_)) return result;
  if (global) (void)step(&Config::m_pGlobal, globalLock_);
  return result;
}

char* Config::Get(const char* path) {
  return Lookup<char*>(true, true, true, nullptr, [&](CXml& x) { return x.Get(path); });
}

char* Config::GetLocal(const char* path) {
  ReadGuard guard(localLock_);
  return m_pLocal != nullptr ? m_pLocal->Get(path) : nullptr;
}

char* Config::GetPolicyOrGlobal(const char* path) {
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
  if (m_pLocal == nullptr || localPath_.empty()) return;
  const FileStamp now = StampOf(localPath_);
  // Gone or as this object last saw it: the document in memory is current.
  if (!now.present || now == localStamp_) return;
  auto fresh = NewDocument();
  const std::u16string wideName = cvca::Utf8ToUtf16(localPath_);
  if (!fresh || fresh->Load(wideName.c_str(), 0) != 1) {
    InstallLog::Error("Config::RefreshLocal: %S changed and could not be read again", wideName);
    localStamp_ = now;  // not tried again until it changes once more
    return;
  }
  // Another process wrote the file: its changes stay, this object's own
  // unsaved changes are made again on top.
  for (const Change& change : unsaved_) (void)change(*fresh);
  delete m_pLocal;
  m_pLocal = fresh.release();
  localStamp_ = now;
  InstallLog::Trace(TRACE_INSTALL, "Config::RefreshLocal: %S was changed by another writer and is read again",
                    wideName);
}

bool Config::SaveLocal() {
  const std::u16string wideName = cvca::Utf8ToUtf16(localPath_);
  if (m_pLocal->SaveFile(wideName.c_str(), 1) != 1) return false;
  unsaved_.clear();
  localStamp_ = StampOf(localPath_);
  return true;
}

std::int32_t Config::Write(const char* operation, std::int32_t refusal, std::int32_t save, Change change) {
  try {
    if (localWriteAllowed_ == 0 && writesUnrestricted_ == 0) return refusal;
    GlobalLockHold hold;
    if (!hold.taken()) {
      InstallLog::Error("%s unable to get global mutex", operation);
      return refusal;
    }
    WriteGuard guard(localLock_);
    if (m_pLocal == nullptr) return refusal;
    RefreshLocalIfChanged();
    std::int32_t result = change(*m_pLocal);
    if (result == 0) return 0;  // nothing changed: nothing to write
    unsaved_.push_back(std::move(change));
    if (save != 0) result = SaveLocal() ? 1 : 0;
    return result;
  } catch (...) {
    return refusal;
  }
}

std::int32_t Config::Add(const char* path, const char* value, std::int32_t save) {
  std::string p(path != nullptr ? path : ""), v(value != nullptr ? value : "");
  const bool ok = path != nullptr && value != nullptr;
  return Write("Config::Add", 0, save, [=](CXml& x) { return ok ? x.Add(p.c_str(), v.c_str()) : 0; });
}

std::int32_t Config::AddW(const char* path, const char16_t* value, std::int32_t save) {
  std::string p(path != nullptr ? path : "");
  std::u16string v(value != nullptr ? value : u"");
  const bool ok = path != nullptr && value != nullptr;
  return Write("Config::AddW", 0, save, [=](CXml& x) { return ok ? x.AddW(p.c_str(), v.c_str()) : 0; });
}

std::int32_t Config::AddMany(const char* path, const char* const* values, std::int32_t save) {
  std::string p(path != nullptr ? path : "");
  const bool ok = path != nullptr && values != nullptr;
  ListCopy<char> list(values);
  return Write("Config::AddMany", 0, save, [=](CXml& x) {
    return ok ? x.AddMany(p.c_str(), list.Pointers().data()) : 0;
  });
}

std::int32_t Config::AddManyW(const char* path, const char16_t* const* values, std::int32_t save) {
  std::string p(path != nullptr ? path : "");
  const bool ok = path != nullptr && values != nullptr;
  ListCopy<char16_t> list(values);
  return Write("Config::AddManyW", 0, save, [=](CXml& x) {
    return ok ? x.AddManyW(p.c_str(), list.Pointers().data()) : 0;
  });
}

std::int32_t Config::AddDword(const char* path, std::uint32_t value, std::int32_t save) {
  std::string p(path != nullptr ? path : "");
  const bool ok = path != nullptr;
  return Write("Config::AddDword", 0, save, [=](CXml& x) { return ok ? x.AddDword(p.c_str(), value) : 0; });
}

std::int32_t Config::Set(const char* path, const char* value, std::int32_t save) {
  std::string p(path != nullptr ? path : ""), v(value != nullptr ? value : "");
  const bool ok = path != nullptr && value != nullptr;
  return Write("Config::Set", 0, save, [=](CXml& x) { return ok ? x.Set(p.c_str(), v.c_str()) : 0; });
}

std::int32_t Config::SetW(const char* path, const char16_t* value, std::int32_t save) {
  std::string p(path != nullptr ? path : "");
  std::u16string v(value != nullptr ? value : u"");
  const bool ok = path != nullptr && value != nullptr;
  return Write("Config::SetW", 0, save, [=](CXml& x) { return ok ? x.SetW(p.c_str(), v.c_str()) : 0; });
}

std::int32_t Config::SetDword(const char* path, std::uint32_t value, std::int32_t save) {
  std::string p(path != nullptr ? path : "");
  const bool ok = path != nullptr;
  return Write("Config::SetDword", 0, save, [=](CXml& x) { return ok ? x.SetDword(p.c_str(), value) : 0; });
}

std::int32_t Config::Delete(const char* path, const char* value, std::int32_t save) {
  std::string p(path != nullptr ? path : ""), v(value != nullptr ? value : "");
  const bool ok = path != nullptr;
  const bool withValue = value != nullptr;
  return Write("Config::Delete", -1, save, [=](CXml& x) {
    if (!ok) return 0;
    return withValue ? x.Delete(p.c_str(), v.c_str()) : x.Delete(p.c_str(), static_cast<const char*>(nullptr));
  });
}

std::int32_t Config::Delete(const char* path, std::int32_t save) {
  std::string p(path != nullptr ? path : "");
  const bool ok = path != nullptr;
  return Write("Config::Delete", -1, save, [=](CXml& x) { return ok ? x.Delete(p.c_str()) : 0; });
}

std::int32_t Config::DeleteW(const char* path, const char16_t* value, std::int32_t save) {
  std::string p(path != nullptr ? path : "");
  std::u16string v(value != nullptr ? value : u"");
  const bool ok = path != nullptr;
  const bool withValue = value != nullptr;
  return Write("Config::DeleteW", -1, save, [=](CXml& x) {
    if (!ok) return 0;
    return x.DeleteW(p.c_str(), withValue ? v.c_str() : nullptr);
  });
}

std::int32_t Config::Save(std::int32_t save) {
  try {
    if (localWriteAllowed_ == 0 && writesUnrestricted_ == 0) return 0;
    {
      ReadGuard guard(localLock_);
      if (m_pLocal == nullptr || save == 0) return 1;
    }
    bool written = false;
    std::string path;
    {
      GlobalLockHold hold;
      if (!hold.taken()) {
        InstallLog::Error("Config::Save unable to get global mutex");
      } else {
        WriteGuard guard(localLock_);
        if (m_pLocal != nullptr) {
          RefreshLocalIfChanged();
          written = SaveLocal();
          path = localPath_;
        }
      }
    }
    if (!written) {
      InstallLog::Error("Config::Save: failed to save config file");
      return 0;
    }
    return Util::DaclSetAuthenticatedUsers(path);
  } catch (...) {
    return 0;
  }
}

// --- derived settings -------------------------------------------------------

std::int32_t Config::IsEventUploadEnabled() {
  auto dword = [](CXml* Config::*member, cvca::config::ReadWriteLock& lock, Config& self, const char* path,
                  std::int32_t& value) {
    ReadGuard guard(lock);
    CXml* document = self.*member;
    if (document != nullptr) value = document->GetDword(path);
  };
  static constexpr char kPolicyEnabled[] = "config/nimbo/policy_enabled";
  static constexpr char kUpload[] = "config/nimbo/upload/event/enabled";

  std::int32_t policyEnabled = 0;
  dword(&Config::m_pPolicy, policyLock_, *this, kPolicyEnabled, policyEnabled);
  if (policyEnabled != -1) return policyEnabled;

  std::int32_t globalEnabled = 0;
  dword(&Config::m_pGlobal, globalLock_, *this, kPolicyEnabled, globalEnabled);
  std::int32_t upload = 0;
  if (globalEnabled != 1) {
    // The user's own choice counts only while the global document does not
    // put the endpoint under policy; the read restriction does not apply.
    dword(&Config::m_pLocal, localLock_, *this, kUpload, upload);
    if (upload != -1) return upload;
  }
  upload = 0;
  dword(&Config::m_pPolicy, policyLock_, *this, kUpload, upload);
  if (upload != -1) return upload;
  upload = 0;
  dword(&Config::m_pGlobal, globalLock_, *this, kUpload, upload);
  return upload == 1 ? 1 : 0;
}

cvca::Status Config::GetScanSettings(unsigned char* record) {
  {
    ReadGuard guard(globalLock_);
    if (m_pGlobal == nullptr || m_pGlobal->IsLoaded() == 0) return cvca::CVN_E_CONFIG_NOT_LOADED;
  }
  if (record == nullptr) return cvca::kStatusInvalidArg;

  struct Field {
    const char* key;
    std::uint8_t byte;
    std::uint8_t shift;
    std::uint8_t mask;  // bits of the value taken
  };
  static constexpr Field kEngines[] = {
      {"config/agent/scansettings/orlan/enable", 0, 1, 1},
      {"config/agent/scansettings/velda/enable", 0, 2, 1},
      {"config/agent/scansettings/kesto/enable", 0, 3, 1},
  };
  static constexpr Field kRest[] = {
      {"config/agent/scansettings/orlan/quarantine", 1, 1, 1},
      {"config/agent/scansettings/velda/quarantine", 1, 2, 1},
      {"config/agent/scansettings/kesto/quarantine", 1, 3, 1},
      {"config/agent/driver/protmode/file", 2, 0, 1},
      {"config/agent/driver/protmode/process", 2, 1, 1},
      {"config/agent/driver/protmode/active", 2, 4, 1},
      {"config/agent/driver/grabmode/active", 2, 5, 1},
      {"config/agent/scansettings/kesto/options/ondemand/scanarchives", 3, 0, 1},
      {"config/agent/scansettings/kesto/options/ondemand/scanpacked", 3, 1, 1},
      {"config/agent/scansettings/kesto/options/ondemand/scanemail", 3, 2, 1},
      {"config/agent/scansettings/kesto/options/ondemand/deepscan", 3, 3, 1},
      {"config/agent/scansettings/kesto/options/manualscan/scanarchives", 4, 0, 1},
      {"config/agent/scansettings/kesto/options/manualscan/scanpacked", 4, 1, 1},
      {"config/agent/scansettings/kesto/options/manualscan/scanemail", 4, 2, 1},
      {"config/agent/scansettings/kesto/options/manualscan/deepscan", 4, 3, 1},
      {"config/agent/scansettings/action/malware", 5, 0, 7},
      {"config/agent/scansettings/action/suspicious", 5, 3, 7},
  };

  std::memset(record, 0, kScanSettingsSize);
  record[0] = 1;
  auto store = [&](const Field& field) {
    const std::int32_t value = GetDword(field.key);
    if (value == -1) return false;
    record[field.byte] =
        static_cast<unsigned char>(record[field.byte] | ((static_cast<std::uint32_t>(value) & field.mask) << field.shift));
    return true;
  };
  for (const Field& field : kEngines) {
    if (!store(field)) return cvca::CVN_E_CONFIG_MISSING_VALUE;
  }
  record[1] = static_cast<unsigned char>(record[1] | 1);
  for (const Field& field : kRest) {
    if (!store(field)) return cvca::CVN_E_CONFIG_MISSING_VALUE;
  }
  return cvca::kStatusOk;
}

char16_t* Config::GetVersion() {
  try {
    char16_t* version = GetW("config/agent/version");
    if (version == nullptr) return nullptr;
    const std::int32_t revision = GetDword("config/agent/revision");
    std::u16string text(version);
    FreeW(version);
    text += u'.';
    text += cvca::WideDecimal(revision);  // as "%i" writes it
    return cvca::HeapCopy(text);
  } catch (...) {
    return nullptr;
  }
}
