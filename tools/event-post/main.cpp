// cvca-event-post: posts one install or uninstall event the way the event
// actions do, from settings given on the command line.
//
//   cvca-event-post --endpoint URL [--business ID] [--kind install-start|install-failed|uninstall]
//                   [--itp N] [--token TEXT] [--ecd N] [--agent ID]
//
// Prints the payload and the status; exits 0 when the status is 0, 1 when
// the event was not delivered, 2 for a usage error.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "actions/event_writer.h"
#include "base/utf.h"
#include "frame/install_log.h"

namespace {

constexpr char kUsage[] =
    "usage: cvca-event-post --endpoint URL [--business ID] [--kind install-start|install-failed|uninstall]\n"
    "                       [--itp N] [--token TEXT] [--ecd N] [--agent ID]\n";

// Prints the short usage to stderr and gives exit status 2.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Prints the usage and option details to stdout and gives status 0.
int Help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "\n"
      "Posts one event to URL the way the installer's event actions do: the\n"
      "payload made from the options, the form with the business identifier, and\n"
      "the install log (corvex_install.log) in the current directory.\n"
      "  --endpoint URL  where the event goes (http:// or https://, as in nimbo/endpoint/event)\n"
      "  --business ID   the business identifier (nimbo/business/uuid); left out when not given\n"
      "  --kind KIND     install-start (the default), install-failed or uninstall\n"
      "  --itp N         the install type of the install events (default 0)\n"
      "  --token TEXT    the install token of the install events\n"
      "  --ecd N         the failure code: install-failed (default 0), uninstall\n"
      "  --agent ID      the agent identifier of the uninstall event\n"
      "Prints the payload and the status. Exit status 0 once the endpoint took the\n"
      "event, 1 when it was not delivered, 2 for a usage error.\n",
      stdout);
  return 0;
}

// A decimal or 0x hexadecimal number of 32 bits, all of the text.
bool ParseNumber(const std::string& text, std::uint32_t& out) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // Rejects trailing text such as "12x", out-of-range values, and anything above 0xFFFFFFFF.
  if (errno != 0 || end == nullptr || *end != 0 || value > 0xFFFFFFFFull) return false;
  out = static_cast<std::uint32_t>(value);
  return true;
}

}  // namespace

// Options come as pairs of name and value, and a repeated option keeps its last value. --help in a
// name position ends the run with the help text, as long as no earlier pair failed.
int main(int argc, char** argv) {
  cvn::SettingsDocument document;
  std::string kind = "install-start";
  std::uint32_t itp = 0;
  std::optional<std::string> token, agent;
  std::optional<std::uint32_t> ecd;
  bool haveEndpoint = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return Help();
    // A final option with no value is a usage error, even a known one.
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--endpoint") {
      // The endpoint and business identifier go into the settings document as UTF-16; that
      // document is what WriteEvent later receives.
      document.settings[cvn::kEndpointKey] = cvca::Utf8ToUtf16(value);
      haveEndpoint = true;
    } else if (arg == "--business") {
      document.settings[cvn::kBusinessKey] = cvca::Utf8ToUtf16(value);
    } else if (arg == "--kind") {
      kind = value;
    } else if (arg == "--itp") {
      if (!ParseNumber(value, itp)) return Usage();
    } else if (arg == "--token") {
      token = value;
    } else if (arg == "--ecd") {
      std::uint32_t code = 0;
      if (!ParseNumber(value, code)) return Usage();
      ecd = code;
    } else if (arg == "--agent") {
      agent = value;
    } else {
      return Usage();
    }
  }
  // Without an endpoint WriteEvent sends nothing and reports success.
  if (!haveEndpoint) return Usage();
  // The kind is checked before anything is opened or built.
  if (kind != "install-start" && kind != "install-failed" && kind != "uninstall") return Usage();
  InstallLog::Open();
  std::string payload;
  cvn::EventKind eventKind;
  if (kind == "install-start" || kind == "install-failed") {
    const bool failed = kind == "install-failed";
    // The failure code belongs only to install-failed, where it defaults to 0; for install-start,
    // any --ecd is ignored.
    payload = cvn::InstallEventPayload(itp, token, failed ? std::optional<std::uint32_t>(ecd.value_or(0)) : std::nullopt);
    eventKind = failed ? cvn::EVENT_INSTALL_FAILED : cvn::EVENT_INSTALL_START;
  } else if (kind == "uninstall") {
    // The uninstall event takes the failure code as given, and it is absent when --ecd was not
    // set.
    payload = cvn::UninstallEventPayload(agent, ecd);
    eventKind = cvn::EVENT_UNINSTALL;
  } else {
    return Usage();
  }
  std::printf("payload: %s", payload.c_str());
  // The event goes out as the chosen kind with the payload. The status is printed as eight hex
  // digits, and only 0 gives exit status 0.
  const cvca::Status status = cvn::WriteEvent(document, eventKind, cvn::PayloadText(payload));
  std::printf("status: 0x%08x\n", static_cast<unsigned>(status));
  return status == 0 ? 0 : 1;
}
