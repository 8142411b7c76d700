// Reads the records injected at the end of the signed setup program, newest
// first. The reader only reads; it writes no log lines (its callers do).
#pragma once
#include <cstdint>
#include <memory>

#include "frame/status.h"
#include "payload/injected_record.h"
#include "platform/files.h"

namespace cvn {

// The reader's own status codes, cvca::E_INJECTED_BUFFER_TOO_SMALL and
// cvca::E_INJECTED_NO_MORE_RECORDS, live with the others in frame/status.h.

class ISignedInjectedPEReader {
 public:
  // Opens the file (a NUL-terminated wide path) and reads the newest trailer.
  virtual cvca::Status Init(const char16_t* path) = 0;
  // The payload of the newest not-yet-read record of that kind. size: in, the
  // buffer's length in bytes; out, the payload's length.
  virtual cvca::Status GetRecord(std::uint32_t kind, void* buffer, std::uint32_t* size) = 0;
  // The next record in the chain, whatever its kind.
  virtual cvca::Status ReadNextRecord(std::uint32_t* kind, void* buffer, std::uint32_t* size) = 0;
  virtual ~ISignedInjectedPEReader() = default;
};

class CSignedInjectedPEReader final : public ISignedInjectedPEReader {
 public:
  static constexpr std::uint32_t kPathCapacity = 1024;

  CSignedInjectedPEReader() = default;
  CSignedInjectedPEReader(const CSignedInjectedPEReader&) = delete;
  CSignedInjectedPEReader& operator=(const CSignedInjectedPEReader&) = delete;
  ~CSignedInjectedPEReader() override = default;  // closes the file

  cvca::Status Init(const char16_t* path) override;
  cvca::Status GetRecord(std::uint32_t kind, void* buffer, std::uint32_t* size) override;
  cvca::Status ReadNextRecord(std::uint32_t* kind, void* buffer, std::uint32_t* size) override;

  // File offset of the next record's header; 0 once the chain is exhausted.
  std::uint32_t NextHeaderOffset() const { return m_current.headerOffset; }

 private:
  bool ReadRecordBytes(std::uint64_t offset, RecordBytes& bytes);

  std::uint32_t m_pathCapacity = kPathCapacity;
  char16_t m_path[kPathCapacity] = {};
  std::unique_ptr<cvca::platform::File> m_file;
  std::uint64_t m_fileSize = 0;
  InjectedRecord m_current;
  // Where m_current itself lies: every record it leads to must end before it.
  std::uint64_t m_currentOffset = 0;
};

}  // namespace cvn
