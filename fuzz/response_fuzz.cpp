// An HTTP answer of any bytes through the client: the transport (a scripted
// fake behind the platform seam) reports the status text, the failures and
// the body the input spells, and the client classifies and reads them.
// Never a crash, a leak or a hang; a success always carries its body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fakes/fake_http.h"
#include "fakes/fake_messages.h"
#include "fakes/fake_platform.h"
#include "net/http.h"
#include "platform/seam.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Byte 0: which steps fail; byte 1: the status text's length; then the
  // status text (raw bytes, widened), then the body.
  const std::uint8_t failures = data[0];
  const std::size_t statusLength = std::min<std::size_t>(data[1] % 16, size - 2);
  cvca::fakes::FakeHttp http;
  http.script.statusText.clear();
  for (std::size_t i = 0; i < statusLength; ++i) http.script.statusText.push_back(data[2 + i]);
  http.script.body.assign(reinterpret_cast<const char*>(data) + 2 + statusLength, size - 2 - statusLength);
  http.script.receiveFails = (failures & 1) != 0;
  http.script.queryFails = (failures & 2) != 0;
  if ((failures & 4) != 0) http.script.failReadAfter = failures >> 3;
  if ((failures & 0xC0) == 0xC0) http.script.sendError = 12175;

  cvca::fakes::FakeErrors errors;
  cvca::fakes::FakeConsole console;
  cvca::fakes::FakeMessages messages;
  cvca::platform::ScopedOverride<cvca::platform::Http> useHttp(http);
  cvca::platform::ScopedOverride<cvca::platform::Errors> useErrors(errors);
  cvca::platform::ScopedOverride<cvca::platform::Console> useConsole(console);
  cvca::platform::ScopedOverride<cvca::platform::Messages> useMessages(messages);

  cvn::CHttp client;
  if (client.Init(u"POST", u"https://h/ev") != cvca::kStatusOk) std::abort();
  client.AddField(u"id", std::uint64_t{0});
  std::int32_t status = -1;
  std::u16string body;
  const cvca::Status hr = client.ExecuteWString(status, body);
  if (cvca::Succeeded(hr) && status != 304 && http.script.failReadAfter == static_cast<std::size_t>(-1) &&
      body.size() > http.script.body.size()) {
    std::abort();
  }
  if (http.log.sessionsOpen + http.log.connectionsOpen + http.log.requestsOpen != 0) std::abort();
  return 0;
}
