// Runs inside a private network namespace. With KOR_TEST_IFACE_ADDRS set, the namespace
// has those interface addresses and one datagram must leave from each; without it only
// loopback exists and nothing may be sent.
#include "tests/support/LoopbackPeer.h"
#include "tests/support/NetnsGuard.h"
#include "KorMonitor/net/SocketLayer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

namespace {

std::set<std::string> ExpectedSources()
{
    std::set<std::string> sources;
    if (const char* text = std::getenv("KOR_TEST_IFACE_ADDRS")) {
        std::istringstream words(text);
        for (std::string word; words >> word;)
            sources.insert(word);
    }
    return sources;
}

} // namespace

TEST(BroadcastDatagram, OneDatagramFromEachLocalAddress)
{
    ASSERT_TRUE(InsidePrivateNamespace()) << "broadcasts: run it through netns-run.sh (ctest does)";
    const std::set<std::string> expected = ExpectedSources();
    testpeer::UdpReceiver receiver;
    ASSERT_NE(receiver.port, 0);

    std::set<std::wstring> listed;
    for (const LocalAddressRecord& record : ListLocalAddresses())
        listed.insert(FormatIPv4(record.IPv4NetworkOrder()));
    EXPECT_EQ(listed.size(), expected.size());

    const std::vector<std::uint8_t> payload = {0xC3, 0xCB};
    EXPECT_EQ(BroadcastDatagram(payload, receiver.port), 0u);

    std::set<std::string> seen;
    std::vector<std::uint8_t> data;
    std::string source;
    // Each interface may hand the datagram over twice (local copy and the veth peer).
    for (int i = 0; i < 16 && receiver.Receive(data, source, 1000); ++i) {
        EXPECT_EQ(data, payload);
        seen.insert(source);
    }
    EXPECT_EQ(seen, expected);
}
