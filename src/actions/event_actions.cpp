// caPublishInstallStartEvent, caPublishInstallFailedEvent: tell the cloud's
// event endpoint that an installation has started or has failed. The
// endpoint, the business identifier and the install token come from the
// signed configuration document the installer names.
#include <optional>
#include <string>

#include "actions/event_writer.h"
#include "frame/export_table.h"
#include "frame/exports.h"
#include "frame/install_log.h"
#include "xml/xml.h"

namespace {

// The event's settings, read from a configuration document.
class XmlEventDocument final : public cvn::EventDocument {
 public:
  explicit XmlEventDocument(IXML& xml) : xml_(xml) {}

  std::optional<std::u16string> GetW(const char* path) override {
    char16_t* value = xml_.GetW(path);
    if (value == nullptr) return std::nullopt;
    std::optional<std::u16string> text;
    try {
      text.emplace(value);
    } catch (...) {
      xml_.FreeW(value);
      throw;
    }
    xml_.FreeW(value);
    return text;
  }

 private:
  IXML& xml_;
};

// A narrow setting of the document; none when it is absent.
std::optional<std::string> NarrowSetting(IXML& xml, const char* path) {
  char* value = xml.Get(path);
  if (value == nullptr) return std::nullopt;
  std::optional<std::string> text;
  try {
    text.emplace(value);
  } catch (...) {
    xml.Free(value);
    throw;
  }
  xml.Free(value);
  return text;
}

// What tells one install event from the other.
struct InstallEvent {
  const char16_t* loadingLine;  // "...: Loading %s", with the document's path
  const char16_t* payloadLine;  // "...: %s", with the payload; none when it is not traced
  cvn::EventKind kind;
};

constexpr InstallEvent kInstallStart{u"caPublishInstallStartEvent: Loading %s", u"caPublishInstallStartEvent: %s",
                                     cvn::EVENT_INSTALL_START};
constexpr InstallEvent kInstallFailed{u"caPublishInstallFailedEvent: Loading %s", nullptr,
                                      cvn::EVENT_INSTALL_FAILED};

// Loads the document with its signature checked, builds the payload from it
// and the machine's network identity, and posts the event. A document that
// does not load has no endpoint, so nothing is sent and the result is 0.
cvn::HResult PublishInstallEvent(const InstallEvent& event, const char16_t* documentPath, std::uint32_t itp,
                                 std::optional<std::uint32_t> ecd) {
  InstallLog::Open();
  std::u16string payload;
  CXml document;
  InstallLog::TraceW(TRACE_INSTALL, event.loadingLine, documentPath);
  if (documentPath != nullptr && document.Load(documentPath, 1) != 0) {
    const auto token = NarrowSetting(document, cvn::kInstallTokenKey);
    payload = cvn::PayloadText(cvn::InstallEventPayload(itp, token, ecd));
    if (event.payloadLine != nullptr) InstallLog::TraceW(TRACE_INSTALL, event.payloadLine, payload);
  }
  XmlEventDocument settings(document);
  return cvn::WriteEvent(settings, event.kind, payload);
}

std::int32_t Failure(std::string_view name) { return cvca::FindExport(name)->failure; }

}  // namespace

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caPublishInstallStartEvent(const cvca::ExportChar* documentPath,
                                                                         std::uint32_t itp) {
  return cvca::RunExport(Failure("caPublishInstallStartEvent"), [&] {
    return PublishInstallEvent(kInstallStart, cvca::AsUtf16(documentPath), itp, std::nullopt);
  });
}

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caPublishInstallFailedEvent(const cvca::ExportChar* documentPath,
                                                                          std::uint32_t itp, std::uint32_t ecd) {
  return cvca::RunExport(Failure("caPublishInstallFailedEvent"), [&] {
    return PublishInstallEvent(kInstallFailed, cvca::AsUtf16(documentPath), itp, ecd);
  });
}
