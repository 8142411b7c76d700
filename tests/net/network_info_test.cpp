/*
 * Checks how GetNetworkInfo and the cvn helpers build the host-name and adapter payload from a
 * fake network layer. The fixture installs a FakeNetwork through ScopedOverride, so each test
 * scripts adapters, addresses and failures on net_ before calling Payload() or a cvn function
 * directly. Payload() serializes the Json::Value as compact text, so the expected strings fix key
 * order and the trailing newline. The last test runs against the real machine and checks only the
 * shape of what it finds.
 */
#include "net/network_info.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include "fakes/fake_network.h"
#include "fakes/log_fixture.h"
#include "fakes/temp_dir.h"
#include "frame/install_log.h"

namespace {

using cvca::platform::ScopedOverride;

const std::vector<std::uint8_t> kMac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};

class NetworkInfoTest : public cvca::fakes::LoggingTest {
 protected:
  // The payload text as the event writer produces it.
  std::string Payload(cvca::Status* status = nullptr) {
    // root starts as a null Json value, so when nothing is added the writer prints "null".
    Json::Value root;
    const auto hr = GetNetworkInfo(root);
    // The status is optional, so tests that check only the text call Payload() with no argument.
    if (status != nullptr) *status = hr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // FastWriter is deprecated in jsoncpp but gives the one-line, newline-terminated form the
    // expected strings hold, so the warning is silenced only around this declaration.
    Json::FastWriter writer;
#pragma GCC diagnostic pop
    return writer.write(root);
  }

  cvca::fakes::FakeNetwork net_;
  // Declared after net_, so the override is built after the fake and torn down before it.
  ScopedOverride<cvca::platform::Network> useNetwork_{net_};
};

TEST_F(NetworkInfoTest, AdaptersInAscendingIndexWithMacAndEmptyIpv6) {
  net_.AddAdapter(12, kMac);
  net_.AddAdapter(7, {}, 0x4);  // DHCP only, no hardware address: still taken
  net_.AddAddress(12, 172, 16, 0, 5);
  net_.AddAddress(7, 10, 0, 0, 9);
  // Seeded with 1 so the check below shows the call wrote kStatusOk rather than leaving the value
  // alone.
  cvca::Status status = 1;
  // Entries come out by ascending index, 7 before 12, although 12 was added first; the MAC is
  // lowercase hex joined by colons and empty when the adapter has none.
  EXPECT_EQ(Payload(&status),
            "{\"hn\":\"build-7\",\"ni\":[{\"ipv4\":\"10.0.0.9\",\"ipv6\":\"\",\"mac\":\"\"},"
            "{\"ipv4\":\"172.16.0.5\",\"ipv6\":\"\",\"mac\":\"00:1a:2b:3c:4d:5e\"}]}\n");
  EXPECT_EQ(status, cvca::kStatusOk);
  EXPECT_EQ(net_.startups, 1);
  EXPECT_EQ(net_.cleanups, 1);
}

TEST_F(NetworkInfoTest, AdapterSelection) {
  net_.AddAdapter(1, {}, 0x80);                    // loopback
  net_.AddAdapter(2, kMac, 0x80, 2);               // down
  net_.AddAdapter(3, kMac, 0x80);                  // up, no IPv4 address
  net_.AddAdapter(4, {1, 2, 3, 4, 5, 6, 7, 8});    // two rows: the later wins; 8-byte address
  net_.AddAdapter(5, kMac, 0x0);                   // none of the enabled flags
  net_.AddAdapter(6, kMac, 0x100);                 // IPv6 enabled counts
  net_.AddAdapter(6, {0xAA}, 0x80);                // a later record with the same index replaces
  net_.AddAddress(1, 127, 0, 0, 1);
  net_.AddAddress(2, 10, 0, 0, 2);
  net_.AddAddress(4, 10, 0, 0, 4);
  net_.AddAddress(4, 192, 168, 1, 4);
  net_.AddAddress(5, 10, 0, 0, 5);
  net_.AddAddress(6, 10, 0, 0, 6);
  net_.AddAddress(99, 10, 0, 0, 99);  // no such adapter
  cvn::AdapterMap map;
  // Of the seven adapter rows only indexes 4 and 6 pass every filter.
  EXPECT_EQ(cvn::DumpNetworkInfo(map), cvca::kStatusOk);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map[4].ipv4, u"192.168.1.4");
  // All eight bytes are printed, not just the first six.
  EXPECT_EQ(map[4].mac, u"01:02:03:04:05:06:07:08");
  EXPECT_EQ(map[6].mac, u"aa");
  EXPECT_EQ(map[6].ipv4, u"10.0.0.6");
}

TEST_F(NetworkInfoTest, LoopbackAndDisconnectedCardGiveNoAdapters) {
  net_.AddAdapter(1, {}, 0x80);
  // Flags alone do not keep an adapter whose state argument marks it down, as with adapter 2 in
  // the test above.
  net_.AddAdapter(9, kMac, 0x84, 2);
  net_.AddAddress(1, 127, 0, 0, 1);
  net_.AddAddress(9, 10, 1, 1, 1);
  // With no adapter left, "ni" is omitted rather than written as an empty array.
  EXPECT_EQ(Payload(), "{\"hn\":\"build-7\"}\n");
  EXPECT_NE(LogBytes().find("ERROR: GetNetworkInfo: got zero networkinfo"), std::string::npos);
}

TEST_F(NetworkInfoTest, UnreadableTablesLeaveNoAdapters) {
  net_.AddAdapter(3, kMac);
  net_.AddAddress(3, 10, 0, 0, 3);
  net_.tableFails = true;
  EXPECT_EQ(Payload(), "{\"hn\":\"build-7\"}\n");
  EXPECT_NE(LogBytes().find("GetNetworkInfo: got zero networkinfo"), std::string::npos);

  net_.tableFails = false;
  net_.adaptersFail = true;
  cvn::AdapterMap map;
  // A stale entry shows that a failed dump empties the map instead of keeping earlier contents.
  map[1] = {};
  EXPECT_EQ(cvn::DumpNetworkInfo(map), cvca::CVN_E_CONVERSION);
  EXPECT_TRUE(map.empty());
  cvca::Status status = 1;
  EXPECT_EQ(Payload(&status), "{\"hn\":\"build-7\"}\n");
  EXPECT_EQ(status, cvca::kStatusOk);  // the host-name status stays
}

TEST_F(NetworkInfoTest, HostNameFailures) {
  net_.AddAdapter(3, kMac);
  net_.AddAddress(3, 10, 0, 0, 3);
  net_.hostFails = true;
  net_.hostError = 10093;
  std::string name = "old";
  // Error 10093 maps to CVN_E_CONVERSION_SIZE and clears the name first; the other code tried maps
  // to CVN_E_CONVERSION.
  EXPECT_EQ(cvn::GetHostname(name), cvca::CVN_E_CONVERSION_SIZE);
  EXPECT_EQ(name, "");
  net_.hostError = 10014;
  EXPECT_EQ(cvn::GetHostname(name), cvca::CVN_E_CONVERSION);
  // A failed host name drops only "hn"; the adapters are still listed.
  const std::string payload = Payload();
  EXPECT_EQ(payload.find("\"hn\""), std::string::npos);
  EXPECT_NE(payload.find("\"ni\""), std::string::npos);
  const std::string log = LogBytes();
  EXPECT_NE(log.find("ERROR: Failed to gethostname, WSANOTINITIALISED, need to do a WSAStartup() : 10093"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("ERROR: Failed to gethostname, 10014"), std::string::npos);
  EXPECT_NE(log.find("ERROR: GetNetworkInfo: failed to get hostname"), std::string::npos);
  // The host name is logged even when it is empty, so nothing stands between "host " and the line
  // ending.
  EXPECT_NE(log.find("cvn::GetHostname: found host \r\n"), std::string::npos);
}

TEST_F(NetworkInfoTest, SocketsLayerThatDoesNotStartAddsNothing) {
  net_.startupError = 10091;
  net_.AddAdapter(3, kMac);
  net_.AddAddress(3, 10, 0, 0, 3);
  cvca::Status status = 0;
  // With the sockets layer not started, not even the host name is added.
  EXPECT_EQ(Payload(&status), "null\n");
  EXPECT_EQ(status, cvca::kStatusFail);
  EXPECT_EQ(net_.cleanups, 0);
  EXPECT_NE(LogBytes().find("ERROR: WSAStartup failed with error: 10091\r\n"), std::string::npos);
}

// The machine's own identity: whatever it is, the payload is well formed.
TEST(NetworkInfoSystemTest, RealAdaptersAreWellFormed) {
  cvca::fakes::TempDir dir;
  // The run happens in a temporary current directory, so files it writes relative to it go away
  // with the directory.
  cvca::fakes::ScopedCurrentDirectory cwd(dir.path());
  // Install-log state is reset before and after, so this test neither picks up nor leaves behind
  // log state of other tests.
  InstallLog::ResetForTesting();
  Json::Value root;
  GetNetworkInfo(root);
  InstallLog::ResetForTesting();
  ASSERT_TRUE(root.isObject());
  EXPECT_TRUE(root.isMember("hn"));
  for (const auto& entry : root["ni"]) {
    EXPECT_NE(entry["ipv4"].asString(), "127.0.0.1");
    EXPECT_FALSE(entry["ipv4"].asString().empty());
    EXPECT_EQ(entry["ipv6"].asString(), "");
    const auto mac = entry["mac"].asString();
    // A MAC of n bytes prints as 3n-1 characters, so six bytes give 17; the length modulo 3 is
    // therefore 2 and a colon follows the first byte.
    EXPECT_TRUE(mac.empty() || (mac.size() % 3 == 2 && mac[2] == ':')) << mac;
  }
}

}  // namespace
