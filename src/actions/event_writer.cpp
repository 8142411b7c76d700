/*
 * Builds the JSON payloads of install and uninstall events, turns them into wide text and posts
 * one event as a form to the endpoint an EventDocument supplies. PayloadText's result becomes
 * WriteEvent's "data" field. That field is sent beside the business identifier, the event kind and
 * the "id" and "ts" fields, which are always 0.
 */
#include "actions/event_writer.h"

#include <json/json.h>

#include "frame/install_log.h"
#include "net/error_text.h"
#include "net/http.h"
#include "net/network_info.h"

namespace cvn {
namespace {

// Json::FastWriter is deprecated in jsoncpp, so the warning is silenced for this one use. It
// writes single-line JSON ending in a line feed.
std::string Compact(const Json::Value& root) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::FastWriter writer;
#pragma GCC diagnostic pop
  return writer.write(root);
}

}  // namespace

std::string InstallEventPayload(std::uint32_t itp, const std::optional<std::string>& token,
                                const std::optional<std::uint32_t>& ecd) {
  // Starting as an object keeps the payload "{...}" even when only itp is set. GetNetworkInfo adds
  // its members to this same root.
  Json::Value root(Json::objectValue);
  root["itp"] = Json::UInt(itp);
  if (token) root["itk"] = *token;
  if (ecd) root["ecd"] = Json::UInt(*ecd);
  GetNetworkInfo(root);
  return Compact(root);
}

std::string UninstallEventPayload(const std::optional<std::string>& agent, const std::optional<std::uint32_t>& ecd) {
  Json::Value root;  // stays null when no member is set
  if (agent) root["ag"] = *agent;
  if (ecd) root["ecd"] = Json::UInt(*ecd);
  return Compact(root);
}

std::u16string PayloadText(const std::string& json) {
  std::u16string payload;
  // A failed conversion gives an empty payload, and the event is still posted with empty data.
  if (cvca::Failed(Utf8ToUtf16(json, payload))) payload.clear();
  return payload;
}

cvca::Status WriteEvent(EventDocument& document, EventKind kind, const std::u16string& payload) {
  InstallLog::Trace(TRACE_DETAIL, "WriteEvent: entering");
  CHttp client;
  // Both settings are read before the endpoint is checked, so a business identifier without an
  // endpoint sends nothing.
  const auto endpoint = document.GetW(kEndpointKey);
  const auto business = document.GetW(kBusinessKey);
  // With no endpoint configured, no request is made and the result is 0.
  if (!endpoint) return cvca::kStatusOk;
  InstallLog::TraceW(TRACE_DETAIL, u"WriteEvent: entering");

  cvca::Status status = client.Init(u"POST", *endpoint);
  // Fields are added only after Init succeeds. A failed Init skips both blocks, and its status is
  // returned.
  if (!cvca::Failed(status)) {
    if (business) client.AddField(u"business_guid", *business);
    client.AddField(u"id", std::uint64_t{0});
    client.AddField(u"tid", static_cast<std::uint32_t>(kind));
    client.AddField(u"ts", std::uint64_t{0});
    client.AddField(u"data", payload);
  }
  if (!cvca::Failed(status)) {
    std::int32_t httpStatus = 0;
    std::u16string body;
    status = client.ExecuteWString(httpStatus, body);
    InstallLog::Trace(TRACE_INSTALL, "WriteEvent: returned %i", httpStatus);
    // A request that completes with any HTTP status other than 200, for example 204, still counts
    // as a failure.
    if (!cvca::Failed(status) && httpStatus != 200) status = cvca::kStatusFail;
  }
  return status;
}

}  // namespace cvn
