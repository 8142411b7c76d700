// CXml: the in-memory XML document of the configuration files.
//
// A tree of elements (name, optional text, ordered attributes) addressed by
// slash paths such as "config/agent/uuid". Callers reach it through IXML,
// whose functions are called by slot: the order of the declarations below is
// part of the interface and must not change.
//
// Every string or list handed out is a fresh copy from the general-purpose
// heap (malloc); the caller releases it with Free/FreeW/FreeMany/FreeManyW or
// with plain free().
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace cvca::xml {
struct Node;
class Reader;
class DigestState;
}  // namespace cvca::xml

class IXML {
 public:
  virtual std::int32_t Add(const char* path, const char* value) = 0;                          // 0
  virtual std::int32_t AddMany(const char* path, const char* const* values) = 0;              // 1
  virtual std::int32_t AddW(const char* path, const char16_t* value) = 0;                     // 2
  virtual std::int32_t AddManyW(const char* path, const char16_t* const* values) = 0;         // 3
  virtual std::int32_t AddDword(const char* path, std::uint32_t value) = 0;                   // 4
  virtual std::int32_t AddCData(const char* path, const char* value) = 0;                     // 5
  virtual std::int32_t Delete(const char* path, const char* value) = 0;                       // 6
  virtual std::int32_t Delete(const char* path) = 0;                                          // 7
  virtual std::int32_t DeleteW(const char* path, const char16_t* value) = 0;                  // 8
  virtual std::int32_t HasValue(const char* path) = 0;                                        // 9
  virtual char* Get(const char* path) = 0;                                                    // 10
  virtual char** GetMany(const char* path) = 0;                                               // 11
  virtual char16_t* GetW(const char* path) = 0;                                               // 12
  virtual char16_t** GetManyW(const char* path) = 0;                                          // 13
  virtual std::int32_t GetDword(const char* path) = 0;                                        // 14
  virtual std::int32_t GetChildCount(const char* path) = 0;                                   // 15
  virtual void Free(char* value) = 0;                                                         // 16
  virtual void FreeMany(char** values) = 0;                                                   // 17
  virtual void FreeW(char16_t* value) = 0;                                                    // 18
  virtual void FreeManyW(char16_t** values) = 0;                                              // 19
  virtual std::int32_t Dump() = 0;                                                            // 20
  virtual std::int32_t Set(const char* path, const char* value) = 0;                          // 21
  virtual std::int32_t SetW(const char* path, const char16_t* value) = 0;                     // 22
  virtual std::int32_t SetDword(const char* path, std::uint32_t value) = 0;                   // 23
  virtual std::int32_t SetCData(const char* path, const char* value) = 0;                     // 24
  virtual std::int32_t IsLoaded() = 0;                                                        // 25
  virtual std::int32_t Load(const char16_t* fileName, std::int32_t verify) = 0;               // 26
  virtual std::int32_t Parse(const char* text) = 0;                                           // 27
  virtual std::int32_t SaveFile(const char16_t* fileName, std::int32_t backup) = 0;           // 28
  virtual std::int32_t HasFileBeenModified() = 0;                                             // 29
  virtual std::int32_t NodeExists(const char* path, const char* value) = 0;                   // 30

 protected:
  // Not deleted through the interface: the owner destroys the CXml itself.
  ~IXML() = default;
};

class CXml final : public IXML {
 public:
  CXml();
  ~CXml();
  CXml(const CXml&) = delete;
  CXml& operator=(const CXml&) = delete;

  std::int32_t Add(const char* path, const char* value) override;
  std::int32_t AddMany(const char* path, const char* const* values) override;
  std::int32_t AddW(const char* path, const char16_t* value) override;
  std::int32_t AddManyW(const char* path, const char16_t* const* values) override;
  std::int32_t AddDword(const char* path, std::uint32_t value) override;
  std::int32_t AddCData(const char* path, const char* value) override;
  std::int32_t Delete(const char* path, const char* value) override;
  std::int32_t Delete(const char* path) override;
  std::int32_t DeleteW(const char* path, const char16_t* value) override;
  std::int32_t HasValue(const char* path) override;
  char* Get(const char* path) override;
  char** GetMany(const char* path) override;
  char16_t* GetW(const char* path) override;
  char16_t** GetManyW(const char* path) override;
  std::int32_t GetDword(const char* path) override;
  std::int32_t GetChildCount(const char* path) override;
  void Free(char* value) override;
  void FreeMany(char** values) override;
  void FreeW(char16_t* value) override;
  void FreeManyW(char16_t** values) override;
  std::int32_t Dump() override;
  std::int32_t Set(const char* path, const char* value) override;
  std::int32_t SetW(const char* path, const char16_t* value) override;
  std::int32_t SetDword(const char* path, std::uint32_t value) override;
  std::int32_t SetCData(const char* path, const char* value) override;
  std::int32_t IsLoaded() override;
  std::int32_t Load(const char16_t* fileName, std::int32_t verify) override;
  std::int32_t Parse(const char* text) override;
  std::int32_t SaveFile(const char16_t* fileName, std::int32_t backup) override;
  std::int32_t HasFileBeenModified() override;
  std::int32_t NodeExists(const char* path, const char* value) override;

  // --- beyond the interface: the publisher's signing tool and tests -------

  // Verifies signed documents with this PEM public key (SubjectPublicKeyInfo)
  // instead of the one built into the library.
  void UsePublicKey(std::string_view pem);
  // Loads a document held in memory exactly as Load reads a file (line
  // pieces, skipped lines, digests, signature check); no file name is kept.
  std::int32_t LoadText(std::string_view text, std::int32_t verify);
  // After a load with verification: the canonical text of the signed
  // SignedInfo and of the Object, as they were digested. Filled only when
  // asked for before the load.
  void CaptureCanonicalText(bool capture);
  const std::string& CanonicalSignedInfo() const;
  const std::string& CanonicalObject() const;
  // Reads every document the slow exact way only (to compare the quick way
  // against it).
  void ReadExactlyOnlyForTesting(bool exact) { exactReadingOnly_ = exact; }
  // SaveFile that hands the new file, open and with its access rules in
  // place, to `prepare` before the file takes its name (the configuration
  // store opens local.xml to Authenticated Users there).
  std::int32_t SaveFileWith(const char16_t* fileName, std::int32_t backup,
                            const std::function<void(cvca::platform::File&)>& prepare);
  // The document as SaveFile writes it; extraIndent more blanks before
  // every line place it deeper inside another document.
  std::string Text(int extraIndent = 0) const;
  // Whether the last load checked a signature and it held.
  bool HasVerifiedSignature() const { return loaded_ != 0 && verified_; }
  // Why the last Load, LoadText or Parse failed, or the signature it checked
  // did not hold: the messages of the error lines it wrote to the install
  // log, in order, without the log's time stamps. Kept whether or not the
  // log is open.
  const std::vector<std::string>& LoadErrors() const { return loadErrors_; }

  // Internal lookup: the element at path below start (or the base node, or
  // the top level), none when absent.
  cvca::xml::Node* FindNode(cvca::xml::Node* start, const char* path);

 private:
  friend class cvca::xml::Reader;

  bool Create();
  void ReleaseTree();
  std::int32_t LoadFromBytes(std::string_view bytes, bool verify);
  std::int32_t Verify();
  cvca::xml::Node* AddNode(const char* operation, cvca::xml::Node* start, std::string_view path, const char* value);
  std::int32_t AddAs(const char* operation, const char* path, const char* value);
  std::int32_t SetText(const char* operation, const char* path, const char* value, bool markCData);
  std::int32_t DeleteMatching(const char* path, const char* value);

  cvca::xml::Node* root_ = nullptr;
  cvca::xml::Node* base_ = nullptr;
  std::int32_t loaded_ = 0;
  std::u16string fileName_;
  bool captureCanonical_ = false;
  bool verified_ = false;
  bool exactReadingOnly_ = false;
  std::int64_t loadTime_ = 0;
  std::string publicKey_;
  std::vector<std::string> loadErrors_;
  std::unique_ptr<cvca::xml::DigestState> digest_;
};
