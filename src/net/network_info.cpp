/*
 * Gathers the host name and the adapters worth reporting, then writes them into an event's JSON
 * root. DumpNetworkInfo first keeps adapters that are up and have DHCP, IPv4 or IPv6 enabled. It
 * then fills their IPv4 addresses from the address table, and finally drops any without an address
 * or with 127.0.0.1. GetNetworkInfo runs both between the network library's startup and cleanup.
 */
#include "net/network_info.h"

#include <json/json.h>

#include <cstdio>

#include "base/text.h"
#include "base/utf.h"
#include "frame/install_log.h"
#include "net/error_text.h"
#include "platform/errors.h"
#include "platform/network.h"

namespace cvn {
namespace {

using cvca::platform::GetNetwork;

std::u16string FormatMac(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char part[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Each byte becomes two lower-case hex digits, with colons after the first. For example, bytes
    // 00 1A 2B give "00:1a:2b".
    std::snprintf(part, sizeof part, i == 0 ? "%02x" : ":%02x", bytes[i]);
    text += part;
  }
  return cvca::Latin1ToWide(text);
}

std::string DottedDecimal(const std::array<std::uint8_t, 4>& a) {
  return cvca::Decimal(a[0]) + "." + cvca::Decimal(a[1]) + "." + cvca::Decimal(a[2]) + "." + cvca::Decimal(a[3]);
}

}  // namespace

cvca::Status GetHostname(std::string& name) {
  InstallLog::Trace(TRACE_INSTALL, "cvn::GetHostname: entering");
  std::string host;
  std::uint32_t error = 0;
  cvca::Status status = cvca::kStatusOk;
  // On failure the host is empty and the system error becomes the last error. An uninitialised
  // network library maps to CVN_E_CONVERSION_SIZE and anything else to CVN_E_CONVERSION; name
  // still receives the empty string.
  if (!GetNetwork().HostName(host, error)) {
    host.clear();
    cvca::platform::GetErrors().SetLastError(error);
    if (error == cvca::platform::kWsaNotInitialised) {
      InstallLog::ErrorW(u"Failed to gethostname, WSANOTINITIALISED, need to do a WSAStartup()");
      status = cvca::CVN_E_CONVERSION_SIZE;
    } else {
      InstallLog::Error("Failed to gethostname, %d", static_cast<std::int32_t>(error));
      status = cvca::CVN_E_CONVERSION;
    }
  }
  InstallLog::Trace(TRACE_INSTALL, "cvn::GetHostname: found host %s", host);
  name = host;
  return status;
}

cvca::Status DumpNetworkInfo(AdapterMap& adapters) {
  InstallLog::Trace(TRACE_NETWORK, "cvn::DumpNetworkInfo: entering");
  adapters.clear();
  cvca::Status status = cvca::kStatusOk;
  AdapterMap working;
  std::vector<cvca::platform::AdapterRecord> records;
  if (!GetNetwork().Adapters(records)) {
    status = cvca::CVN_E_CONVERSION;
    records.clear();
  }
  constexpr std::uint32_t kEnabled = cvca::platform::kAdapterDhcpEnabled | cvca::platform::kAdapterIpv4Enabled |
                                     cvca::platform::kAdapterIpv6Enabled;
  for (const auto& record : records) {
    if ((record.flags & kEnabled) == 0 || record.operStatus != cvca::platform::kOperStatusUp) continue;
    AdapterInfo info;
    info.ifIndex = record.ifIndex;
    info.isUp = 1;
    if (!record.physicalAddress.empty()) info.mac = FormatMac(record.physicalAddress);
    working[record.ifIndex] = std::move(info);
  }
  // Addresses are read only when the adapter list was read. Rows for adapters not kept above are
  // skipped, and among several rows for one adapter the last one wins.
  if (status == cvca::kStatusOk) {
    std::vector<cvca::platform::IpAddressRow> rows;
    if (GetNetwork().AddressTable(rows)) {
      for (const auto& row : rows) {
        const auto it = working.find(row.ifIndex);
        if (it == working.end()) continue;
        std::u16string text;
        if (cvca::Succeeded(Utf8ToUtf16(DottedDecimal(row.address), text))) it->second.ipv4 = text;
      }
    }
  }
  // isUp is always 1 here and ipv6 is never filled, so an adapter is kept exactly when it has an
  // IPv4 address other than 127.0.0.1.
  for (const auto& [index, info] : working) {
    if (info.ipv4 == u"127.0.0.1") continue;
    if (info.isUp != 0 && (!info.ipv4.empty() || !info.ipv6.empty())) adapters.emplace(index, info);
  }
  return status;
}

}  // namespace cvn

cvca::Status GetNetworkInfo(Json::Value& root) {
  InstallLog::Open();
  auto& network = cvca::platform::GetNetwork();
  // A startup failure returns before any cleanup; every later path reaches Cleanup.
  if (const std::uint32_t error = network.Startup(); error != 0) {
    InstallLog::Error("WSAStartup failed with error: %d\n", static_cast<std::int32_t>(error));
    return cvca::kStatusFail;
  }
  std::string host;
  // A missing host name is logged and leaves out "hn", but the adapter list is still gathered.
  cvca::Status result = cvn::GetHostname(host);
  if (cvca::Failed(result)) {
    InstallLog::Error("GetNetworkInfo: failed to get hostname");
  } else {
    root["hn"] = host;
  }
  cvn::AdapterMap adapters;
  if (cvca::Succeeded(cvn::DumpNetworkInfo(adapters))) {
    if (adapters.empty()) {
      InstallLog::Error("GetNetworkInfo: got zero networkinfo");
    } else {
      for (const auto& [index, info] : adapters) {
        Json::Value entry(Json::objectValue);
        std::string text;
        if (cvca::Succeeded(cvn::Utf16ToUtf8(info.ipv4, text))) entry["ipv4"] = text;
        // ipv6 is always empty, so each entry gets "ipv6" as an empty string.
        if (cvca::Succeeded(cvn::Utf16ToUtf8(info.ipv6, text))) entry["ipv6"] = text;
        // With adapters listed, the returned status is the last mac conversion's; otherwise it is
        // the host name's.
        result = cvn::Utf16ToUtf8(info.mac, text);
        if (cvca::Succeeded(result)) entry["mac"] = text;
        root["ni"].append(entry);
      }
    }
  }
  network.Cleanup();
  return result;
}
