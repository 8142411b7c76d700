// A prepared adapter list and address table.
#pragma once
#include <string>
#include <vector>

#include "platform/network.h"

namespace cvca::fakes {

// Each call answers from the public fields. Startup counts only successful startups, while Cleanup
// counts every call, so a test can compare the two to check that they pair.
class FakeNetwork final : public platform::Network {
 public:
  std::uint32_t startupError = 0;
  bool hostFails = false;
  std::uint32_t hostError = 0;
  std::string host = "build-7";
  bool adaptersFail = false;
  std::vector<platform::AdapterRecord> adapters;
  bool tableFails = false;
  std::vector<platform::IpAddressRow> table;
  int startups = 0, cleanups = 0;

  std::uint32_t Startup() override {
    if (startupError == 0) ++startups;
    return startupError;
  }
  void Cleanup() override { ++cleanups; }
  // The error is written only on failure; a successful call leaves it untouched.
  bool HostName(std::string& name, std::uint32_t& error) override {
    if (hostFails) {
      error = hostError;
      return false;
    }
    name = host;
    return true;
  }
  // Both list queries fail without setting any error number, and they leave out as it was.
  bool Adapters(std::vector<platform::AdapterRecord>& out) override {
    if (adaptersFail) return false;
    out = adapters;
    return true;
  }
  bool AddressTable(std::vector<platform::IpAddressRow>& out) override {
    if (tableFails) return false;
    out = table;
    return true;
  }

  void AddAdapter(std::uint32_t index, std::vector<std::uint8_t> mac, std::uint32_t flags = 0x80,
                  std::uint32_t oper = 1) {
    adapters.push_back({index, std::move(mac), flags, oper});
  }
  // Rows name their adapter by index. A row whose index matches no adapter is still stored, so
  // tests can model unmatched addresses.
  void AddAddress(std::uint32_t index, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    table.push_back({{a, b, c, d}, index});
  }
};

}  // namespace cvca::fakes
