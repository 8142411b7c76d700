// Arbitrary bytes as a setup program carrying injected records: every walk
// ends, moves strictly towards the start of the file, and never reports a
// payload larger than the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fakes/fake_files.h"
#include "fakes/fake_platform.h"
#include "payload/injected_reader.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void WalkEveryRecord(std::size_t fileSize) {
  cvn::CSignedInjectedPEReader reader;
  if (cvca::Failed(reader.Init(u"setup.exe"))) return;
  std::vector<unsigned char> buffer;
  std::uint32_t lastOffset = 0xFFFFFFFFu;
  for (std::size_t records = 0;; ++records) {
    // Each record takes at least a header and a trailer.
    Check(records <= fileSize / 32 + 1);
    const std::uint32_t offset = reader.NextHeaderOffset();
    std::uint32_t kind = 0;
    std::uint32_t size = 0;
    cvca::Status hr = reader.ReadNextRecord(&kind, nullptr, &size);
    if (hr == cvca::E_INJECTED_BUFFER_TOO_SMALL) {
      Check(size <= fileSize);
      buffer.assign(size, 0);
      hr = reader.ReadNextRecord(&kind, buffer.data(), &size);
    }
    if (cvca::Failed(hr)) return;
    Check(offset < lastOffset);
    lastOffset = offset;
  }
}

void LookUp(std::uint32_t kind, std::size_t fileSize) {
  cvn::CSignedInjectedPEReader reader;
  if (cvca::Failed(reader.Init(u"setup.exe"))) return;
  // As the blob action asks: a 4096-byte buffer, then one of the reported size.
  std::vector<unsigned char> buffer(4096, 0);
  std::uint32_t size = 4096;
  if (cvca::Failed(reader.GetRecord(kind, buffer.data(), &size))) {
    Check(size <= fileSize || size == 4096);
    buffer.assign(size, 0);
    (void)reader.GetRecord(kind, buffer.empty() ? nullptr : buffer.data(), &size);
  }
  Check(size <= buffer.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static cvca::fakes::FakeErrors errors;
  static cvca::fakes::MemoryFileSystem files;
  static cvca::platform::ScopedOverride<cvca::platform::Errors> useErrors(errors);
  static cvca::platform::ScopedOverride<cvca::platform::FileSystem> useFiles(files);
  files.Put("setup.exe", std::string(reinterpret_cast<const char*>(data), size));
  WalkEveryRecord(size);
  LookUp(cvn::RECORD_KIND_AFFILIATE, size);
  LookUp(cvn::RECORD_KIND_BLOB, size);
  LookUp(0x1234, size);
  return 0;
}
