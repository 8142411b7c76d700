// Network identity on Windows: Windows Sockets for the host name, the IP
// helper's adapter list and IPv4 address table.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <string>

#include "platform/network.h"

namespace cvca::platform {
namespace {

// Adapters hands GetAdaptersAddresses this fixed size once. Any result other than NO_ERROR,
// including a list that does not fit, makes Adapters return false with the vector untouched.
constexpr ULONG kAdapterBufferSize = 65536;
constexpr ULONG kAdapterFlags = 0x1F;  // skip unicast, anycast, multicast, DNS servers; include prefixes

// A block of the process heap, released on scope exit.
class HeapBlock {
 public:
  // With flags 0, HeapAlloc returns null on failure instead of throwing, so callers check get()
  // before use; the destructor frees only a non-null block.
  explicit HeapBlock(SIZE_T size) : block_(HeapAlloc(GetProcessHeap(), 0, size)) {}
  ~HeapBlock() {
    if (block_ != nullptr) HeapFree(GetProcessHeap(), 0, block_);
  }
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  void* get() const { return block_; }

 private:
  void* block_;
};

// The host name from the ANSI code page to UTF-8.
std::string AnsiToUtf8(const char* text) {
  // Both conversions pass length -1, so each count includes the terminator. "host" gives 5 wide
  // characters and 5 bytes, and the final resize to strlen drops the trailing NUL to leave 4.
  const int wide = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (wide <= 0) return {};
  std::wstring w(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, w.data(), wide);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out.data(), bytes, nullptr, nullptr);
  out.resize(std::strlen(out.c_str()));
  return out;
}

class Win32Network final : public Network {
 public:
  // Returns the WSAStartup code, zero on success. gethostname needs a successful Startup first,
  // and each successful Startup is paired with one Cleanup.
  std::uint32_t Startup() override {
    WSADATA data;
    return static_cast<std::uint32_t>(WSAStartup(MAKEWORD(2, 2), &data));
  }
  void Cleanup() override { WSACleanup(); }

  bool HostName(std::string& name, std::uint32_t& error) override {
    char buffer[1024] = {};
    if (gethostname(buffer, sizeof buffer) != 0) {
      error = static_cast<std::uint32_t>(WSAGetLastError());
      return false;
    }
    // Keeps the name terminated even if it filled the whole buffer.
    buffer[sizeof buffer - 1] = 0;
    name = AnsiToUtf8(buffer);
    return true;
  }

  bool Adapters(std::vector<AdapterRecord>& adapters) override {
    HeapBlock buffer(kAdapterBufferSize);
    if (buffer.get() == nullptr) return false;
    ULONG size = kAdapterBufferSize;
    auto* list = static_cast<IP_ADAPTER_ADDRESSES*>(buffer.get());
    if (GetAdaptersAddresses(AF_UNSPEC, kAdapterFlags, nullptr, list, &size) != NO_ERROR) return false;
    adapters.clear();
    for (const IP_ADAPTER_ADDRESSES* a = list; a != nullptr; a = a->Next) {
      AdapterRecord r;
      r.ifIndex = a->IfIndex;
      // PhysicalAddress is a fixed array of MAX_ADAPTER_ADDRESS_LENGTH bytes, so a larger reported
      // length is clamped to it.
      const ULONG length = a->PhysicalAddressLength > MAX_ADAPTER_ADDRESS_LENGTH ? MAX_ADAPTER_ADDRESS_LENGTH
                                                                                : a->PhysicalAddressLength;
      r.physicalAddress.assign(a->PhysicalAddress, a->PhysicalAddress + length);
      r.flags = a->Flags;
      r.operStatus = static_cast<std::uint32_t>(a->OperStatus);
      adapters.push_back(std::move(r));
    }
    return true;
  }

  bool AddressTable(std::vector<IpAddressRow>& rows) override {
    ULONG size = 0;
    // The first call, with no buffer, only asks for the size; anything but
    // ERROR_INSUFFICIENT_BUFFER, even success, ends with false and rows untouched.
    if (GetIpAddrTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return false;
    HeapBlock buffer(size);
    if (buffer.get() == nullptr) return false;
    auto* table = static_cast<MIB_IPADDRTABLE*>(buffer.get());
    if (GetIpAddrTable(table, &size, FALSE) != NO_ERROR) return false;
    rows.clear();
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      IpAddressRow row;
      // Copies dwAddr's four bytes in memory order, so address[0] is the first octet of the
      // network-order address.
      std::memcpy(row.address.data(), &table->table[i].dwAddr, 4);
      row.ifIndex = table->table[i].dwIndex;
      rows.push_back(row);
    }
    return true;
  }
};

}  // namespace

template <>
Network& Seam<Network>::Default() {
  // A function-local static: built on first use and shared by every caller for the life of the
  // process.
  static Win32Network network;
  return network;
}

}  // namespace cvca::platform
