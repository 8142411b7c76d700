// Config: the agent's configuration over three XML documents.
//
//   global  "global.xml"      signed, never written
//   policy  "..\policy.xml"   signed, never written
//   local   "..\local.xml"    written by the store
//
// relative to the install directory, which must be the current directory
// when they are loaded. Reads consult local (unless the policy forbids it),
// then policy, then global; writes go to local under the machine-wide lock.
// Callers reach it through IConfig, whose functions are called by slot: the
// order of the declarations below is part of the interface.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/read_write_lock.h"
#include "frame/status.h"
#include "xml/xml.h"

class IConfig {
 public:
  virtual char* Get(const char* path) = 0;                                                        // 0
  virtual char* GetLocal(const char* path) = 0;                                                   // 1
  virtual char* GetPolicyOrGlobal(const char* path) = 0;                                          // 2
  virtual char16_t* GetPolicyOrGlobalW(const char* path) = 0;                                     // 3
  virtual std::int32_t GetPolicyOrGlobalDword(const char* path) = 0;                              // 4
  virtual char** GetMany(const char* path) = 0;                                                   // 5
  virtual char16_t** GetManyW(const char* path) = 0;                                              // 6
  virtual char16_t* GetVersion() = 0;                                                             // 7
  virtual std::int32_t GetTag() = 0;                                                              // 8
  virtual void SetTag(std::int32_t tag) = 0;                                                      // 9
  virtual void Free(char* value) = 0;                                                             // 10
  virtual void FreeW(char16_t* value) = 0;                                                        // 11
  virtual void FreeMany(char** values) = 0;                                                       // 12
  virtual void FreeManyW(char16_t** values) = 0;                                                  // 13
  virtual std::int32_t AddMany(const char* path, const char* const* values, std::int32_t save) = 0;     // 14
  virtual std::int32_t AddManyW(const char* path, const char16_t* const* values, std::int32_t save) = 0;  // 15
  virtual std::int32_t GetDword(const char* path) = 0;                                            // 16
  virtual std::int32_t Delete(const char* path, const char* value, std::int32_t save) = 0;         // 17
  virtual std::int32_t Delete(const char* path, std::int32_t save) = 0;                            // 18
  virtual std::int32_t DeleteW(const char* path, const char16_t* value, std::int32_t save) = 0;    // 19
  virtual char16_t* GetW(const char* path) = 0;                                                   // 20
  virtual std::int32_t Add(const char* path, const char* value, std::int32_t save) = 0;            // 21
  virtual std::int32_t AddW(const char* path, const char16_t* value, std::int32_t save) = 0;       // 22
  virtual std::int32_t AddDword(const char* path, std::uint32_t value, std::int32_t save) = 0;     // 23
  virtual std::int32_t Set(const char* path, const char* value, std::int32_t save) = 0;            // 24
  virtual std::int32_t SetW(const char* path, const char16_t* value, std::int32_t save) = 0;       // 25
  virtual std::int32_t SetDword(const char* path, std::uint32_t value, std::int32_t save) = 0;     // 26
  virtual std::int32_t Load(const char16_t* global, const char16_t* policy, const char16_t* local) = 0;  // 27
  virtual std::int32_t LoadDefault() = 0;                                                         // 28
  virtual std::int32_t ReLoad(std::int32_t force) = 0;                                            // 29
  virtual std::int32_t Save(std::int32_t save) = 0;                                               // 30
  virtual std::int32_t HasValue(const char* path) = 0;                                            // 31
  virtual std::int32_t IsEventUploadEnabled() = 0;                                                // 32
  virtual cvca::Status GetScanSettings(unsigned char* record) = 0;                                // 33

 protected:
  // The owner destroys the Config itself.
  ~IConfig() = default;
};

class Config final : public IConfig {
 public:
  static constexpr std::size_t kScanSettingsSize = 6;

  Config();
  ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  char* Get(const char* path) override;
  char* GetLocal(const char* path) override;
  char* GetPolicyOrGlobal(const char* path) override;
  char16_t* GetPolicyOrGlobalW(const char* path) override;
  std::int32_t GetPolicyOrGlobalDword(const char* path) override;
  char** GetMany(const char* path) override;
  char16_t** GetManyW(const char* path) override;
  char16_t* GetVersion() override;
  std::int32_t GetTag() override;
  void SetTag(std::int32_t tag) override;
  void Free(char* value) override;
  void FreeW(char16_t* value) override;
  void FreeMany(char** values) override;
  void FreeManyW(char16_t** values) override;
  std::int32_t AddMany(const char* path, const char* const* values, std::int32_t save) override;
  std::int32_t AddManyW(const char* path, const char16_t* const* values, std::int32_t save) override;
  std::int32_t GetDword(const char* path) override;
  std::int32_t Delete(const char* path, const char* value, std::int32_t save) override;
  std::int32_t Delete(const char* path, std::int32_t save) override;
  std::int32_t DeleteW(const char* path, const char16_t* value, std::int32_t save) override;
  char16_t* GetW(const char* path) override;
  std::int32_t Add(const char* path, const char* value, std::int32_t save) override;
  std::int32_t AddW(const char* path, const char16_t* value, std::int32_t save) override;
  std::int32_t AddDword(const char* path, std::uint32_t value, std::int32_t save) override;
  std::int32_t Set(const char* path, const char* value, std::int32_t save) override;
  std::int32_t SetW(const char* path, const char16_t* value, std::int32_t save) override;
  std::int32_t SetDword(const char* path, std::uint32_t value, std::int32_t save) override;
  std::int32_t Load(const char16_t* global, const char16_t* policy, const char16_t* local) override;
  std::int32_t LoadDefault() override;
  std::int32_t ReLoad(std::int32_t force) override;
  std::int32_t Save(std::int32_t save) override;
  std::int32_t HasValue(const char* path) override;
  std::int32_t IsEventUploadEnabled() override;
  cvca::Status GetScanSettings(unsigned char* record) override;

  // --- beyond the interface: state for the actions and tests ---------------
  bool LocalReadAllowed() const { return localReadAllowed_ != 0; }
  bool LocalWriteAllowed() const { return localWriteAllowed_ != 0; }
  bool WritesUnrestricted() const { return writesUnrestricted_ != 0; }
  // Full path of the local file as resolved when it was loaded; empty
  // without a local document.
  std::string LocalPath() const;
  static std::int32_t LiveCount() { return liveCount_.load(); }

 private:
  // A change to the local document, kept until it reaches the file so that
  // it can be made again on a fresh reading of that file.
  using Change = std::function<std::int32_t(CXml&)>;

  struct FileStamp {
    bool present = false;
    std::int64_t modified = 0;
    std::uint64_t size = 0;
    bool operator==(const FileStamp&) const = default;
  };

  struct DocumentSet;
  bool LoadVerifyAndGetIfc(const char16_t* global, const char16_t* policy, const char16_t* local, DocumentSet& out);
  void Install(DocumentSet& set);
  void ApplyPolicyRestrictions();
  std::int32_t Write(const char* operation, std::int32_t refusal, std::int32_t save, Change change);
  // A write of `call` on the local document with copies of `args`; when
  // `valid` is false the change is made as one that changes nothing.
  template <class Call, class... Args>
  std::int32_t Edit(const char* operation, std::int32_t refusal, std::int32_t save, bool valid, Call call,
                    const Args&... args);
  // Under the machine-wide lock and the local write lock.
  void RefreshLocalIfChanged();
  bool SaveLocal(const std::function<void(cvca::platform::File&)>& prepare = nullptr);
  static FileStamp StampOf(const std::string& path);

  template <class T, class Ask>
  T Lookup(bool local, bool policy, bool global, T start, Ask ask);

  std::unique_ptr<CXml> global_;
  std::unique_ptr<CXml> policy_;
  std::unique_ptr<CXml> local_;
  cvca::config::ReadWriteLock localLock_;
  cvca::config::ReadWriteLock policyLock_;
  cvca::config::ReadWriteLock globalLock_;
  std::int32_t tag_ = 0;
  std::int32_t localReadAllowed_ = 1;
  std::int32_t localWriteAllowed_ = 1;
  std::int32_t writesUnrestricted_ = 1;

  // Where each document was read from (full paths, resolved at load), the
  // local file as it was when last read or written, and the changes made to
  // the local document since then that are not in the file yet.
  std::string globalPath_;
  std::string policyPath_;
  std::string localPath_;
  FileStamp localStamp_;
  std::vector<Change> unsaved_;

  static std::atomic<std::int32_t> liveCount_;
};
