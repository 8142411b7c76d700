// Network identity on Linux: getifaddrs for the interfaces and their IPv4
// addresses, /sys/class/net for hardware addresses; interface indexes from
// if_nametoindex. The records are shaped like the Windows adapter list.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "platform/network.h"

namespace cvca::platform {
namespace {

// Reads the sysfs text form, pairs of hex digits joined by colons, taking two digits every three
// characters; for "00:1a:2b:3c:4d:5e" (17 characters) i runs 0, 3, …, 15 and yields six bytes. A
// missing file or any pair that does not parse gives an empty address, never a partial one.
std::vector<std::uint8_t> HardwareAddress(const std::string& name) {
  std::ifstream in("/sys/class/net/" + name + "/address");
  std::string text;
  std::vector<std::uint8_t> bytes;
  if (!(in >> text)) return bytes;
  bool allZero = true;
  for (std::size_t i = 0; i + 1 < text.size() + 1; i += 3) {
    unsigned value = 0;
    // A lone trailing digit (i + 2 past the end) rejects the whole address rather than reading
    // half a byte.
    if (i + 2 > text.size() || std::sscanf(text.c_str() + i, "%2x", &value) != 1) return {};
    bytes.push_back(static_cast<std::uint8_t>(value));
    allZero = allZero && value == 0;
  }
  if (allZero) bytes.clear();  // loopback and tunnels report none
  return bytes;
}

// Owns the getifaddrs list and frees it once; get() is null when the list could not be read, which
// each caller checks before walking it.
class IfAddrs {
 public:
  IfAddrs() {
    if (getifaddrs(&list_) != 0) list_ = nullptr;
  }
  ~IfAddrs() {
    if (list_ != nullptr) freeifaddrs(list_);
  }
  IfAddrs(const IfAddrs&) = delete;
  IfAddrs& operator=(const IfAddrs&) = delete;
  const ifaddrs* get() const { return list_; }

 private:
  ifaddrs* list_ = nullptr;
};

class PosixNetwork final : public Network {
 public:
  std::uint32_t Startup() override { return 0; }
  void Cleanup() override {}

  bool HostName(std::string& name, std::uint32_t& error) override {
    char buffer[1024] = {};
    // The buffer is zeroed and one byte is held back, so the name stays terminated even when it
    // fills the buffer; ENAMETOOLONG gets one error code and every other failure another.
    if (gethostname(buffer, sizeof buffer - 1) != 0) {
      error = errno == ENAMETOOLONG ? 10014 : 10022;
      return false;
    }
    name = buffer;
    return true;
  }

  // getifaddrs yields one entry per interface and address family, so entries are merged by name;
  // the map would sort names, so `order` keeps the order in which interfaces first appear. Index
  // and hardware address are looked up once per name.
  bool Adapters(std::vector<AdapterRecord>& adapters) override {
    const IfAddrs list;
    if (list.get() == nullptr) return false;
    std::map<std::string, AdapterRecord> byName;
    std::vector<std::string> order;
    for (const ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
      if (a->ifa_name == nullptr) continue;
      auto [it, added] = byName.try_emplace(a->ifa_name);
      AdapterRecord& r = it->second;
      if (added) {
        order.push_back(a->ifa_name);
        r.ifIndex = if_nametoindex(a->ifa_name);
        r.physicalAddress = HardwareAddress(a->ifa_name);
      }
      // Any entry that is up and running marks the adapter up; the down value is set only while
      // the status is still unset, so a later down entry never overrides an earlier up one.
      if ((a->ifa_flags & IFF_UP) != 0 && (a->ifa_flags & IFF_RUNNING) != 0) r.operStatus = kOperStatusUp;
      else if (r.operStatus == 0) r.operStatus = 2;
      if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET) r.flags |= kAdapterIpv4Enabled;
      if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET6) r.flags |= kAdapterIpv6Enabled;
    }
    adapters.clear();
    for (const auto& name : order) adapters.push_back(byName[name]);
    return true;
  }

  // One row per IPv4 address, its four bytes copied in network byte order; entries without an
  // address and IPv6 entries are skipped.
  bool AddressTable(std::vector<IpAddressRow>& rows) override {
    const IfAddrs list;
    if (list.get() == nullptr) return false;
    rows.clear();
    for (const ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr) continue;
      IpAddressRow row;
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      std::memcpy(row.address.data(), &in->sin_addr.s_addr, 4);
      row.ifIndex = if_nametoindex(a->ifa_name);
      rows.push_back(row);
    }
    return true;
  }
};

}  // namespace

template <>
Network& Seam<Network>::Default() {
  static PosixNetwork network;
  return network;
}

}  // namespace cvca::platform
