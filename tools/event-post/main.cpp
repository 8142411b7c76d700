// cvca-event-post: posts one install or uninstall event the way the event
// actions do, from settings given on the command line.
//
//   cvca-event-post --endpoint URL [--business ID] [--kind install-start|install-failed|uninstall]
//                   [--itp N] [--token TEXT] [--ecd N] [--agent ID]
//
// Prints the payload and the status; exits 0 when the status is 0.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "actions/event_writer.h"
#include "base/utf.h"
#include "frame/install_log.h"

namespace {

class ArgumentDocument final : public cvn::EventDocument {
 public:
  std::map<std::string, std::u16string> settings;
  std::optional<std::u16string> GetW(const char* path) override {
    const auto it = settings.find(path);
    if (it == settings.end()) return std::nullopt;
    return it->second;
  }
};

int Usage() {
  std::fputs(
      "usage: cvca-event-post --endpoint URL [--business ID] [--kind install-start|install-failed|uninstall]\n"
      "                       [--itp N] [--token TEXT] [--ecd N] [--agent ID]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ArgumentDocument document;
  std::string kind = "install-start";
  std::uint32_t itp = 0;
  std::optional<std::string> token, agent;
  std::optional<std::uint32_t> ecd;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--endpoint") {
      document.settings[cvn::kEndpointKey] = cvca::Utf8ToUtf16(value);
    } else if (arg == "--business") {
      document.settings[cvn::kBusinessKey] = cvca::Utf8ToUtf16(value);
    } else if (arg == "--kind") {
      kind = value;
    } else if (arg == "--itp") {
      itp = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    } else if (arg == "--token") {
      token = value;
    } else if (arg == "--ecd") {
      ecd = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    } else if (arg == "--agent") {
      agent = value;
    } else {
      return Usage();
    }
  }
  InstallLog::Open();
  std::string payload;
  cvn::EventKind eventKind;
  if (kind == "install-start" || kind == "install-failed") {
    const bool failed = kind == "install-failed";
    payload = cvn::InstallEventPayload(itp, token, failed ? std::optional<std::uint32_t>(ecd.value_or(0)) : std::nullopt);
    eventKind = failed ? cvn::EVENT_INSTALL_FAILED : cvn::EVENT_INSTALL_START;
  } else if (kind == "uninstall") {
    payload = cvn::UninstallEventPayload(agent, ecd);
    eventKind = cvn::EVENT_UNINSTALL;
  } else {
    return Usage();
  }
  std::printf("payload: %s", payload.c_str());
  const cvca::Status status = cvn::WriteEvent(document, eventKind, cvn::PayloadText(payload));
  std::printf("status: 0x%08x\n", static_cast<unsigned>(status));
  return status == 0 ? 0 : 1;
}
