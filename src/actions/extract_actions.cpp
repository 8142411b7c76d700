// caExtractAffiliateW, caExtractBlob: publisher data injected into the setup
// program that runs the installer.
#include "actions/extract_actions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "actions/export_call.h"
#include "base/owners.h"
#include "base/utf.h"
#include "frame/conversions.h"
#include "payload/injected_reader.h"
#include "payload/setup_program.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace cvca::actions {
namespace {

// Capacities of the program-path buffer of each action, in wide characters.
constexpr std::size_t kAffiliatePathCapacity = 32767;
constexpr std::size_t kBlobPathCapacity = 4096;
// The buffer each lookup offers first.
constexpr std::uint32_t kPayloadBufferSize = 4096;

// The payload as text: up to its first NUL byte or its end.
std::string PayloadText(const std::vector<unsigned char>& payload, std::uint32_t size) {
  const auto* begin = reinterpret_cast<const char*>(payload.data());
  const auto* end = begin + std::min<std::size_t>(size, payload.size());
  return std::string(begin, std::find(begin, end, '\0'));
}

// Writes the blob's bytes unchanged. The output appears only when every byte
// reached the disk: the blob goes to a new scratch file beside it, which then
// replaces the output in one step (a link at the output's name is replaced,
// not written through). On failure an existing output stays as it was.
void WriteBlobFile(const char16_t* outputPath, const unsigned char* data, std::uint32_t size) {
  using cvca::platform::WriteStep;
  if (outputPath == nullptr || *outputPath == 0) {
    cvca::platform::GetErrors().SetLastError(cvca::platform::win_error::kInvalidName);
    InstallLog::ErrorW(u"failed to created the file %s.\n", outputPath);
    return;
  }
  const std::string target = cvca::Utf16ToUtf8(std::u16string_view(outputPath, cvca::WideLength(outputPath)));
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  switch (cvca::platform::WriteReplacing(cvca::platform::GetFileSystem(), target, bytes)) {
    case WriteStep::kDone:
    case WriteStep::kDoneInPlace:
      break;
    case WriteStep::kWrite:
      InstallLog::Error("caExtractBlob: fwrite failed!\n");
      break;
    case WriteStep::kSync:
      InstallLog::Error("caExtractBlob: fclose failed!\n");
      break;
    case WriteStep::kRead:
    case WriteStep::kCreate:
    case WriteStep::kAccess:
    case WriteStep::kReplace:
      InstallLog::ErrorW(u"failed to created the file %s.\n", outputPath);
      break;
  }
}

}  // namespace

std::int32_t ExtractAffiliate(char16_t* output, std::int32_t capacity) {
  InstallLog::Trace(TRACE_INSTALL, "caExtractAffiliateW: entering parent mode %i \r", capacity);
  const std::size_t outputCapacity = output != nullptr && capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
  std::fill_n(output, outputCapacity, u'\0');

  std::u16string path;
  if (!payload::FindSetupProgramPath(path, kAffiliatePathCapacity)) return 1;
  InstallLog::TraceW(TRACE_INSTALL, u"caExtractAffiliateW: found installer exe %s", path);

  cvn::CSignedInjectedPEReader reader;
  if (cvca::Failed(reader.Init(path.c_str()))) return 1;
  std::vector<unsigned char> affiliate(kPayloadBufferSize, 0);
  InstallLog::Trace(TRACE_INSTALL, "caExtractAffiliateW: init succeeded\r");
  std::uint32_t size = kPayloadBufferSize;
  if (cvca::Failed(reader.GetRecord(cvn::RECORD_KIND_AFFILIATE, affiliate.data(), &size))) {
    InstallLog::Trace(TRACE_INSTALL, "caExtractAffiliateW: failed to getaffiliate");
    return 1;
  }
  const std::string text = PayloadText(affiliate, size);
  InstallLog::Trace(TRACE_INSTALL, "caExtractAffiliateW: affiliate is %s", text);

  // An identifier that does not fit whole with its terminator is not
  // handed out cut short: the output stays empty, as when none is found.
  if (const cvca::HeapOwner<char16_t> wide{Util::Utf8ToWide(text.c_str())}) {
    const std::size_t length = cvca::WideLength(wide.get());
    if (length < outputCapacity) std::copy(wide.get(), wide.get() + length + 1, output);
  }
  return 1;
}

std::int32_t ExtractBlob(const char16_t* outputPath) {
  cvn::CSignedInjectedPEReader reader;
  InstallLog::TraceW(TRACE_INSTALL, u"caExtractBlob: entering parent mode\r");

  std::u16string path;
  if (!payload::FindSetupProgramPath(path, kBlobPathCapacity)) return 1;
  InstallLog::TraceW(TRACE_INSTALL, u"caExtractBlob: found installer exe %s", path);
  if (cvca::Failed(reader.Init(path.c_str()))) return 1;
  InstallLog::Trace(TRACE_INSTALL, "caExtractBlob: init succeeded\r");

  std::vector<unsigned char> blob(kPayloadBufferSize, 0);
  std::uint32_t size = kPayloadBufferSize;
  cvca::Status hr = reader.GetRecord(cvn::RECORD_KIND_BLOB, blob.data(), &size);
  if (cvca::Failed(hr)) {
    // Too small: size is now the blob's length, checked against the file.
    try {
      blob.assign(size, 0);
      hr = reader.GetRecord(cvn::RECORD_KIND_BLOB, blob.empty() ? nullptr : blob.data(), &size);
    } catch (const std::bad_alloc&) {
      hr = cvca::kStatusOutOfMemory;
    }
  }
  if (cvca::Failed(hr)) {
    InstallLog::Trace(TRACE_INSTALL, "caExtractBlob: failed to blob");
    return 1;
  }
  WriteBlobFile(outputPath, blob.data(), size);
  return 1;
}

}  // namespace cvca::actions

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caExtractAffiliateW(cvca::ExportChar* buffer, std::int32_t capacity) {
  return cvca::actions::CallExport(cvca::actions::ExportNamed("caExtractAffiliateW"),
                                   [&] { return cvca::actions::ExtractAffiliate(cvca::AsUtf16(buffer), capacity); });
}

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caExtractBlob(const cvca::ExportChar* outputPath) {
  return cvca::actions::CallExport(cvca::actions::ExportNamed("caExtractBlob"),
                                   [&] { return cvca::actions::ExtractBlob(cvca::AsUtf16(outputPath)); });
}
