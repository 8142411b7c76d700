// The machine's host name, network adapters and IPv4 address table.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/seam.h"

namespace cvca::platform {

// One adapter record of the system's adapter list.
struct AdapterRecord {
  std::uint32_t ifIndex = 0;
  std::vector<std::uint8_t> physicalAddress;  // empty when the adapter has none
  std::uint32_t flags = 0;                    // 0x4 DHCP, 0x80 IPv4 enabled, 0x100 IPv6 enabled
  std::uint32_t operStatus = 0;               // 1 up
};

// One row of the IPv4 address table.
struct IpAddressRow {
  std::array<std::uint8_t, 4> address{};  // in network order: a.b.c.d
  std::uint32_t ifIndex = 0;
};

inline constexpr std::uint32_t kWsaNotInitialised = 10093;
inline constexpr std::uint32_t kAdapterDhcpEnabled = 0x4;
inline constexpr std::uint32_t kAdapterIpv4Enabled = 0x80;
inline constexpr std::uint32_t kAdapterIpv6Enabled = 0x100;
inline constexpr std::uint32_t kOperStatusUp = 1;

class Network {
 public:
  virtual ~Network() = default;
  // Starts the sockets layer (version 2.2): 0, or the error number.
  virtual std::uint32_t Startup() = 0;
  virtual void Cleanup() = 0;
  // The host name as UTF-8; on failure false with the sockets error number.
  virtual bool HostName(std::string& name, std::uint32_t& error) = 0;
  // The adapter list (one attempt into a 64 KiB buffer); false when it cannot be read.
  virtual bool Adapters(std::vector<AdapterRecord>& adapters) = 0;
  // The IPv4 address table, unsorted; false when it cannot be read.
  virtual bool AddressTable(std::vector<IpAddressRow>& rows) = 0;
};

inline Network& GetNetwork() { return Get<Network>(); }

}  // namespace cvca::platform
