// caPublishInstallStartEvent, caPublishInstallFailedEvent,
// caPublishUninstallStartEvent, caPublishUninstallFailedEvent: tell the
// cloud's event endpoint that an installation or an uninstallation has
// started or has failed. The install events read the endpoint, the business
// identifier and the install token from the signed configuration document
// the installer names; the uninstall events read the agent's identifier from
// the installed configuration and the endpoint from its signed policy.
#include <optional>
#include <string>

#include "actions/event_writer.h"
#include "actions/export_call.h"
#include "actions/install_directory.h"
#include "config/config.h"
#include "config/paths.h"
#include "xml/xml.h"

namespace {

// A copy of a value handed out by a document or configuration, which is
// then given back to its `release`; none when the value is absent.
template <class Char, class Release>
std::optional<std::basic_string<Char>> TakeValue(Char* value, Release release) {
  if (value == nullptr) return std::nullopt;
  std::optional<std::basic_string<Char>> text;
  try {
    text.emplace(value);
  } catch (...) {
    release(value);
    throw;
  }
  release(value);
  return text;
}

// The event's settings, read from a configuration document.
class XmlEventDocument final : public cvn::EventDocument {
 public:
  explicit XmlEventDocument(IXML& xml) : xml_(xml) {}

  std::optional<std::u16string> GetW(const char* path) override {
    return TakeValue(xml_.GetW(path), [&](char16_t* value) { xml_.FreeW(value); });
  }

 private:
  IXML& xml_;
};

// A narrow setting of a document or configuration; none when it is absent.
template <class Source>
std::optional<std::string> NarrowSetting(Source& source, const char* path) {
  return TakeValue(source.Get(path), [&](char* value) { source.Free(value); });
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
cvca::Status PublishInstallEvent(const InstallEvent& event, const char16_t* documentPath, std::uint32_t itp,
                                 std::optional<std::uint32_t> ecd) {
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

constexpr char kAgentKey[] = "config/agent/uuid";

// What tells one uninstall event from the other.
struct UninstallEvent {
  const char16_t* loadingLine;       // "...: Loading %s", with the install directory
  const char* directoryFailedLine;   // "...: Failed to set working dir"
  const char* configFailedLine;      // "...: failed to load the config"
  const char16_t* payloadLine;       // "...: %s", with the payload; none when it is not traced
};

constexpr UninstallEvent kUninstallStart{
    u"caPublishUninstallStartEvent: Loading %s", "caPublishUninstallStartEvent: Failed to set working dir",
    "caPublishUninstallStartEvent: failed to load the config", u"caPublishUninstallStartEvent: %s"};
constexpr UninstallEvent kUninstallFailed{
    u"caPublishUninstallFailedEvent: Loading %s", "caPublishUninstallFailedEvent: Failed to set working dir",
    "caPublishUninstallFailedEvent: failed to load the config", nullptr};

// Enters the install directory, loads the installed configuration for the
// agent's identifier and posts the event to the endpoint of "..\policy.xml".
// A directory, configuration or policy that cannot be used sends nothing and
// gives 0. The policy is loaded with its signature checked, as the
// configuration loads it: its settings lie inside the signed part.
cvca::Status PublishUninstallEvent(const UninstallEvent& event, const char16_t* installDirectory,
                                   std::optional<std::uint32_t> ecd) {
  std::u16string payload;
  Config config;
  InstallLog::TraceW(TRACE_INSTALL, event.loadingLine, installDirectory);
  if (!cvca::actions::EnterInstallDirectory(installDirectory)) {
    InstallLog::Error(event.directoryFailedLine);
    return cvca::kStatusOk;
  }
  if (config.LoadDefault() != 1) {
    InstallLog::Error(event.configFailedLine);
    return cvca::kStatusOk;
  }
  const auto agent = NarrowSetting(config, kAgentKey);
  payload = cvn::PayloadText(cvn::UninstallEventPayload(agent, ecd));
  if (event.payloadLine != nullptr) InstallLog::TraceW(TRACE_INSTALL, event.payloadLine, payload);

  CXml document;
  if (document.Load(cvca::config::ParentFile(u"policy.xml").c_str(), 1) != 1) return cvca::kStatusOk;
  XmlEventDocument settings(document);
  return cvn::WriteEvent(settings, cvn::EVENT_UNINSTALL, payload);
}

}  // namespace

using cvca::actions::CallExport;
using cvca::actions::ExportNamed;

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caPublishInstallStartEvent(const cvca::ExportChar* documentPath,
                                                                         std::uint32_t itp) {
  return CallExport(ExportNamed("caPublishInstallStartEvent"), [&] {
    return PublishInstallEvent(kInstallStart, cvca::AsUtf16(documentPath), itp, std::nullopt);
  });
}

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caPublishInstallFailedEvent(const cvca::ExportChar* documentPath,
                                                                          std::uint32_t itp, std::uint32_t ecd) {
  return CallExport(ExportNamed("caPublishInstallFailedEvent"), [&] {
    return PublishInstallEvent(kInstallFailed, cvca::AsUtf16(documentPath), itp, ecd);
  });
}

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caPublishUninstallStartEvent(const cvca::ExportChar* installDirectory) {
  return CallExport(ExportNamed("caPublishUninstallStartEvent"), [&] {
    return PublishUninstallEvent(kUninstallStart, cvca::AsUtf16(installDirectory), std::nullopt);
  });
}

extern "C" CVCA_EXPORT std::int32_t CVCA_CALL caPublishUninstallFailedEvent(const cvca::ExportChar* installDirectory,
                                                                            std::uint32_t ecd) {
  return CallExport(ExportNamed("caPublishUninstallFailedEvent"), [&] {
    return PublishUninstallEvent(kUninstallFailed, cvca::AsUtf16(installDirectory), ecd);
  });
}
