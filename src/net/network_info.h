// The machine's network identity for install events: host name and the
// adapters that are up with an IPv4 address other than loopback.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "frame/status.h"

namespace Json {
class Value;
}

namespace cvn {

struct AdapterInfo {
  std::u16string ipv4;  // dotted decimal, or empty
  std::u16string ipv6;  // always empty: no IPv6 address is read
  std::u16string mac;   // "00:1a:2b:3c:4d:5e", or empty without a hardware address
  std::uint32_t ifIndex = 0;
  std::int32_t isUp = 0;
};

using AdapterMap = std::map<std::uint32_t, AdapterInfo>;

cvca::Status GetHostname(std::string& name);
cvca::Status DumpNetworkInfo(AdapterMap& adapters);

}  // namespace cvn

// Adds "hn" and "ni" to an event payload's root object.
cvca::Status GetNetworkInfo(Json::Value& root);
