/*
 * Walks the records appended to the setup program, from the end of the file towards its start.
 * Init opens the file and loads its last 16 bytes into m_current as the newest trailer.
 * ReadNextRecord then reads the header and payload that trailer points at, and replaces m_current
 * with the trailer just before that header. GetRecord repeats ReadNextRecord until a record of the
 * wanted kind appears, so each call uses up the records it passes over.
 */
#include "payload/injected_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/utf.h"

namespace cvn {

using cvca::kStatusFail;
using cvca::kStatusInvalidArg;
using cvca::kStatusOk;
using cvca::kStatusOutOfMemory;
using cvca::kStatusUnexpected;

// Fails without an open file, when the 16 bytes would run past the size Init recorded, or on a
// short read.
bool CSignedInjectedPEReader::ReadRecordBytes(std::uint64_t offset, RecordBytes& bytes) {
  if (!m_file || offset + bytes.size() > m_fileSize) return false;
  std::size_t got = 0;
  return m_file->ReadAt(offset, bytes.data(), bytes.size(), got) && got == bytes.size();
}

cvca::Status CSignedInjectedPEReader::Init(const char16_t* path) {
  if (path == nullptr) return kStatusInvalidArg;
  const std::size_t length = cvca::WideLength(path);
  // The >= keeps one slot for the terminator written below, so a path of exactly 1024 characters
  // is refused.
  if (length >= m_pathCapacity) return kStatusUnexpected;
  std::copy(path, path + length, m_path);
  m_path[length] = 0;

  auto file = cvca::platform::GetFileSystem().Open(cvca::Utf16ToUtf8(std::u16string_view(m_path, length)),
                                                   cvca::platform::OpenMode::kRead);
  if (!file) return kStatusInvalidArg;
  std::uint64_t size = 0;
  // Positions are 32-bit signed: a larger file cannot be walked.
  if (!file->Size(size) || size < kRecordTrailerSize || size > kMaxInjectedFileSize) return kStatusFail;
  m_file = std::move(file);
  m_fileSize = size;
  RecordBytes bytes{};
  // The newest trailer is the file's last 16 bytes: in a 100-byte file it is read at offset 84.
  if (!ReadRecordBytes(size - kRecordTrailerSize, bytes)) {
    // Dropping the handle makes later ReadNextRecord calls fail at the file check instead of
    // walking an unchecked chain.
    m_file.reset();
    return kStatusFail;
  }
  const InjectedRecord newest = InjectedRecord::FromBytes(bytes);
  if (!newest.HasMagic()) {
    m_file.reset();
    return kStatusUnexpected;
  }
  m_current = newest;
  m_currentOffset = size - kRecordTrailerSize;
  return kStatusOk;
}

cvca::Status CSignedInjectedPEReader::ReadNextRecord(std::uint32_t* kind, void* buffer, std::uint32_t* size) {
  if (size == nullptr || kind == nullptr) return kStatusInvalidArg;
  if (buffer == nullptr && *size != 0) return kStatusInvalidArg;
  // A reader that was never initialised also has offset 0 here, so it reports no more records.
  if (m_current.headerOffset == 0) return cvca::E_INJECTED_NO_MORE_RECORDS;
  if (!m_file) return kStatusFail;

  // The chain moves strictly towards the start of the file: the header lies
  // before the trailer that points at it, and the payload ends before it.
  // Sixteen bytes (the program's, or an older trailer) precede every header.
  const std::uint64_t headerOffset = m_current.headerOffset;
  // The lower bound keeps the step back to the previous trailer, at headerOffset - 16, from
  // wrapping below zero.
  if (headerOffset < kRecordTrailerSize || headerOffset + kRecordHeaderSize > m_currentOffset) return kStatusFail;
  RecordBytes header{};
  if (!ReadRecordBytes(headerOffset, header)) return kStatusFail;
  const std::uint32_t length = LoadU32(header.data() + 4);
  // With m_current at 84 and the header at 50, the payload starts at 66 and may be at most 84 - 66
  // = 18 bytes long.
  if (headerOffset + kRecordHeaderSize + length > m_currentOffset) return kStatusFail;

  // The size answer leaves the position unchanged, so the same record can be read again with a
  // larger buffer.
  if (length > *size) {
    *size = length;
    return cvca::E_INJECTED_BUFFER_TOO_SMALL;
  }
  // The caller's whole buffer is cleared, not only the payload's length.
  if (*size != 0) std::memset(buffer, 0, *size);
  *size = length;
  if (length != 0) {
    std::size_t got = 0;
    if (!m_file->ReadAt(headerOffset + kRecordHeaderSize, buffer, length, got) || got != length) return kStatusFail;
  }
  *kind = m_current.kind;

  // Step back to the trailer before this record's header.
  RecordBytes previous{};
  if (!ReadRecordBytes(headerOffset - kRecordTrailerSize, previous)) return kStatusFail;
  m_current = InjectedRecord::FromBytes(previous);
  m_currentOffset = headerOffset - kRecordTrailerSize;
  // A missing magic marks the oldest record: the offset becomes 0, and the next call reports no
  // more records.
  if (!m_current.HasMagic()) {
    m_current.headerOffset = 0;
    m_current.kind = 0;
  }
  return kStatusOk;
}

cvca::Status CSignedInjectedPEReader::GetRecord(std::uint32_t kind, void* buffer, std::uint32_t* size) {
  if (size == nullptr) return kStatusInvalidArg;
  if (buffer == nullptr && *size != 0) return kStatusInvalidArg;
  try {
    std::vector<unsigned char> scratch;
    std::uint32_t scratchSize = 0;
    for (;;) {
      // The position before this read, which is restored when the caller's buffer proves too
      // small.
      const InjectedRecord before = m_current;
      const std::uint64_t beforeOffset = m_currentOffset;
      std::uint32_t recordKind = 0;
      // scratchSize still holds the previous payload's length, which never exceeds scratch's size,
      // so the buffer described to ReadNextRecord always exists.
      cvca::Status hr = ReadNextRecord(&recordKind, scratch.empty() ? nullptr : scratch.data(), &scratchSize);
      // scratch grows to exactly the reported length. The size answer did not move the position,
      // so the retry reads the same record.
      if (hr == cvca::E_INJECTED_BUFFER_TOO_SMALL) {
        // The size was checked against the file before it was reported.
        scratch.assign(scratchSize, 0);
        hr = ReadNextRecord(&recordKind, scratch.empty() ? nullptr : scratch.data(), &scratchSize);
      }
      if (cvca::Failed(hr)) return hr;
      // Records of other kinds are used up and skipped; a later lookup starts after them.
      if (recordKind != kind) continue;
      if (*size < scratchSize) {
        *size = scratchSize;
        m_current = before;  // a repeated lookup returns this record
        m_currentOffset = beforeOffset;
        return cvca::E_INJECTED_BUFFER_TOO_SMALL;
      }
      if (scratchSize != 0) std::memcpy(buffer, scratch.data(), scratchSize);
      *size = scratchSize;
      return kStatusOk;
    }
  } catch (const std::bad_alloc&) {
    // Growing scratch can throw. The position then stays on the record that was too large, because
    // the size answer did not move it.
    return kStatusOutOfMemory;
  }
}

}  // namespace cvn
