// Install and uninstall events: their JSON payloads and the one form post
// that delivers an event to the endpoint the configuration names.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "frame/status.h"

namespace cvn {

enum EventKind : std::uint32_t {
  EVENT_INSTALL_START = 0x2100001E,
  EVENT_INSTALL_FAILED = 0x8100001F,
  EVENT_UNINSTALL = 0x21000026,
};

inline constexpr char kEndpointKey[] = "config/nimbo/endpoint/event";
inline constexpr char kBusinessKey[] = "config/nimbo/business/uuid";
inline constexpr char kInstallTokenKey[] = "config/nimbo/install/token";

// The settings an event is read from: a configuration document.
class EventDocument {
 public:
  virtual ~EventDocument() = default;
  // The wide text of a setting; none when it is absent or the document is not loaded.
  virtual std::optional<std::u16string> GetW(const char* path) = 0;
};

// Settings given by path instead of a document (cvca-event-post, the tests).
class SettingsDocument final : public EventDocument {
 public:
  std::map<std::string, std::u16string> settings;
  std::optional<std::u16string> GetW(const char* path) override {
    const auto it = settings.find(path);
    if (it == settings.end()) return std::nullopt;
    return it->second;
  }
};

// The payload of an install event: "ecd" (failed events), "hn", "itk", "itp",
// "ni", as compact JSON text with its final line feed.
std::string InstallEventPayload(std::uint32_t itp, const std::optional<std::string>& token,
                                const std::optional<std::uint32_t>& ecd);
// The payload of an uninstall event: "ag", "ecd" (failed event); "null" when empty.
std::string UninstallEventPayload(const std::optional<std::string>& agent, const std::optional<std::uint32_t>& ecd);
// The payload as the wide text handed to WriteEvent; empty when not UTF-8.
std::u16string PayloadText(const std::string& json);

// Posts one event to the document's endpoint. 0 when the server answered 200
// or when no endpoint is configured; otherwise the failure status.
cvca::Status WriteEvent(EventDocument& document, EventKind kind, const std::u16string& payload);

}  // namespace cvn
